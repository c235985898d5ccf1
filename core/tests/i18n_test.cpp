/*
 * Checks how texts are filled, stored and chosen by language. The language follows a chain:
 * system_locale yields the override or a locale from the environment, language_from_locale reduces
 * a locale to English, Japanese or nothing, and the automatic UI setting falls back to English
 * when no language is named. The environment and the override belong to the whole process, so the
 * tests set variables through EnvGuard and clear the override by hand.
 */
#include "kesra/i18n.hpp"

#include <gtest/gtest.h>

#include "support/env_guard.hpp"

using namespace kesra;
using kesra::test::EnvGuard;

TEST(I18nFill, PlaceholderTable) {
    struct Case {
        std::string_view tmpl;
        std::vector<I18nPair> pairs;
        std::string_view out;
    };
    // A brace that opens no known, closed placeholder stays as plain text and the scan goes on
    // behind it, so "{{name}" becomes "{x". Names match whole and with their case: "{ab}" takes
    // the pair "ab", not "a". When a name is given twice, the first pair wins.
    const Case cases[] = {
        {"{name}_暗号化", {{"name", "report"}}, "report_暗号化"},
        {"{unknown} and {name}", {{"name", "x"}}, "{unknown} and x"},
        {"{name", {{"name", "x"}}, "{name"},
        {"{{name}", {{"name", "x"}}, "{x"},
        {"{ab}", {{"a", "1"}, {"ab", "2"}}, "2"},
        {"{a}{a}-{a}", {{"a", "1"}}, "11-1"},
        {"{a}", {{"a", "{a}"}}, "{a}"}, // values are not rescanned
        {"tail {", {{"a", "1"}}, "tail {"},
        {"{A}", {{"a", "1"}}, "{A}"},
        {"no braces", {{"a", "1"}}, "no braces"},
        {"{a}", {{"a", "first"}, {"a", "second"}}, "first"},
        {"{total} 件中 {ok} 件を作成 · {failed} 件は失敗。Kesra-ZIP の台帳で確認できます",
         {},
         "{total} 件中 {ok} 件を作成 · {failed} 件は失敗。Kesra-ZIP の台帳で確認できます"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(i18n_fill(c.tmpl, c.pairs), c.out) << c.tmpl;
}

TEST(I18nTexts, FixedTextsComeOutAsStored) {
    EXPECT_EQ(text(TextId::text_zip_created, Language::En), "ZIP created");
    EXPECT_EQ(text(TextId::text_zip_created, Language::Ja), "ZIP を作成しました");
    // One PDF and several PDFs read the same in Japanese, so the two ids must hold equal texts
    // there.
    EXPECT_EQ(text(TextId::text_pdf_encrypted, Language::Ja), text(TextId::text_pdfs_encrypted, Language::Ja));
    EXPECT_EQ(text(TextId::text_no_password_recorded, Language::En), "No password \u00B7 recorded in the ledger");
    EXPECT_EQ(text(TextId::text_integrity_failed, Language::Ja),
              "データの認証に失敗しました\uFF08破損または改変\uFF09");
    EXPECT_EQ(text(TextId::text_no_default_password, Language::Ja),
              "既定のパスワードが設定されていません。設定の「圧縮」で入力してください");
    // The counts are passed as text and replace {total}, {ok} and {failed}.
    EXPECT_EQ(text(TextId::text_zips_partial_summary, Language::En, {.total = "5", .ok = "3", .failed = "2"}),
              "Of 5 requested, 3 created \u00B7 2 failed. You can check them in the Kesra-ZIP ledger");
    EXPECT_EQ(text(TextId::text_pdfs_partial_summary, Language::Ja, {.total = "4", .ok = "1", .failed = "3"}),
              "4 件中 1 件を暗号化 · 3 件は失敗。Kesra-ZIP の PDF の画面で確認できます");
    EXPECT_EQ(text(TextId::text_menu_pdf_unprotect, Language::En), "Remove a PDF's password with Kesra-ZIP");
}

TEST(I18nTexts, EveryTextIsStoredInBothLanguages) {
    // The cast needs the ids to run from 0 to kTextIdCount - 1 without gaps.
    for (std::size_t i = 0; i < kTextIdCount; ++i) {
        const auto id = static_cast<TextId>(i);
        EXPECT_FALSE(text(id, Language::En).empty()) << i;
        EXPECT_FALSE(text(id, Language::Ja).empty()) << i;
        // Equal texts count as a missing translation, so a text that reads the same in both
        // languages would fail here.
        EXPECT_NE(text(id, Language::En), text(id, Language::Ja)) << i;
    }
    // "Of " is three characters long, so the first placeholder of the unfilled template starts at
    // index 3.
    EXPECT_EQ(text(TextId::text_zips_partial_summary, Language::En).find("{total}"), 3U)
        << "without counts the braces stay";
}

using Env = std::initializer_list<std::pair<std::string, std::optional<std::string>>>;

TEST(SystemLocale, EnvironmentTable) {
    struct Case {
        // nullopt means the variable is not set, which is not the same as set to an empty string.
        std::optional<std::string> language, lc_all, lc_messages, lang;
        std::optional<std::string> locale;
    };
    // An empty LANGUAGE is passed over and LC_ALL answers, but in ":ja" the empty first entry is
    // itself the answer, an empty locale. Of a list only the first entry counts. The encoding
    // after "." and the modifier after "@" are cut and "_" becomes "-", so "en_US@euro" gives
    // "en-US". With no variable set the result is nullopt.
    const Case cases[] = {
        {"ja_JP:en_US", std::nullopt, std::nullopt, "en_US.UTF-8", "ja-JP"},
        {"", "ja_JP.eucJP", std::nullopt, "en_US.UTF-8", "ja-JP"},
        {":ja", std::nullopt, std::nullopt, std::nullopt, ""},
        {std::nullopt, std::nullopt, "en_US@euro", std::nullopt, "en-US"},
        {std::nullopt, std::nullopt, std::nullopt, "C", "C"},
        {std::nullopt, "\xff\xfe", std::nullopt, "POSIX", "POSIX"}, // invalid UTF-8 adds nothing
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The guard is built inside the loop, so it is destroyed before the next row sets its
        // variables.
        EnvGuard env{{"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        EXPECT_EQ(system_locale(), c.locale) << c.language.value_or("-") << " " << c.lang.value_or("-");
    }
}

TEST(SystemLocale, OverrideWinsUntilCleared) {
    EnvGuard env{
        {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "en_US.UTF-8"}};
    set_locale_override("ja");
    EXPECT_EQ(system_locale(), "ja");
    EXPECT_FALSE(ui_is_english(UiLanguage::auto_));
    // The override is not part of the environment, so the guard does not clear it. Left in place,
    // it would decide the locale in later tests of the same process.
    set_locale_override(std::nullopt);
    EXPECT_EQ(system_locale(), "en-US");
    EXPECT_TRUE(ui_is_english(UiLanguage::auto_));
}

TEST(Language, FromLocaleTable) {
    struct Case {
        std::string_view locale;
        std::optional<Language> lang;
    };
    // The language part is compared without case and ends at "-", "_" or ".", so "jpn" is not
    // taken for "ja", and "-ja" has an empty language part.
    const Case cases[] = {
        {"JA-jp", Language::Ja}, {"en.UTF-8", Language::En}, {"ja_JP", Language::Ja}, {"jpn", std::nullopt},
        {"-ja", std::nullopt},   {"", std::nullopt},         {"de-DE", std::nullopt}, {"C", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(language_from_locale(c.locale), c.lang) << c.locale;
}

TEST(Language, UiChoice) {
    EnvGuard env{{"LANGUAGE", ":ja"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "ja_JP"}};
    EXPECT_TRUE(ui_is_english(UiLanguage::en));
    EXPECT_FALSE(ui_is_english(UiLanguage::ja));
    EXPECT_TRUE(ui_is_english(UiLanguage::auto_)) << "the empty first candidate names no language";
    env.set("LANGUAGE", "ja_JP.UTF-8");
    EXPECT_FALSE(ui_is_english(UiLanguage::auto_));
    // LANG still says ja_JP, so both variables must go before the fallback to English can show.
    env.set("LANGUAGE", std::nullopt);
    env.set("LANG", std::nullopt);
    EXPECT_TRUE(ui_is_english(UiLanguage::auto_)) << "no locale gives English";
}

TEST(Language, TextsLanguageOfEachSetting) {
    // LC_MESSAGES and LANG can stay as they are, because a non-empty LANGUAGE decides before them.
    EnvGuard env{{"LANGUAGE", "ja_JP.UTF-8"}, {"LC_ALL", std::nullopt}};
    EXPECT_EQ(texts_language(UiLanguage::en), Language::En);
    EXPECT_EQ(texts_language(UiLanguage::ja), Language::Ja);
    EXPECT_EQ(texts_language(UiLanguage::auto_), Language::Ja);
    env.set("LANGUAGE", "en_US.UTF-8");
    EXPECT_EQ(texts_language(UiLanguage::auto_), Language::En);
}
