/*
 * Holds the interface texts in English and Japanese, chooses between the two languages and fills
 * in placeholders. A UiLanguage setting that names a language decides at once; otherwise the
 * choice goes from system_locale, which looks at the override and then the environment, through
 * language_from_locale to a Language. The text functions look up a row by its id and pass the
 * template through i18n_fill. The override is the only state that changes, and a mutex guards it.
 */
#include "kesra/i18n.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "kesra/utf8.hpp"
#include "util/ascii_case.hpp"

namespace kesra {
namespace {

// Guards g_override, which system_locale may read on one thread while set_locale_override changes
// it on another.
std::mutex g_override_mutex;
std::optional<std::string> g_override;

// "ja_JP.UTF-8" -> "ja-JP", "en_US@euro" -> "en-US"; "C" stays "C".
std::string locale_to_tag(std::string_view posix) {
    // With neither mark present, find_first_of gives npos and the whole string is kept.
    std::string tag(posix.substr(0, posix.find_first_of(".@")));
    for (char& c : tag)
        if (c == '_')
            c = '-';
    return tag;
}

// Keeps the first place of a repeated tag, so the order of the list stays the order of preference.
void add_candidate(std::vector<std::string>& list, std::string tag) {
    for (const auto& t : list)
        if (t == tag)
            return;
    list.push_back(std::move(tag));
}

struct TextRow {
    TextId id;
    Bilingual text;
};

// In TextId order; text_pdf_encrypted and text_pdfs_encrypted share the Japanese text.
constexpr std::array<TextRow, kTextIdCount> kTexts{{
    {TextId::text_menu_show_contents, {"Show contents with Kesra-ZIP", "Kesra-ZIPで中身を確認"}},
    {TextId::text_no_password_recorded,
     {"No password · recorded in the ledger", "パスワードなし · 台帳に記録しました"}},
    {TextId::text_menu_extract, {"Extract with Kesra-ZIP", "Kesra-ZIPで展開"}},
    {TextId::text_menu_compress, {"Compress with Kesra-ZIP", "Kesra-ZIPで圧縮"}},
    {TextId::text_menu_identify, {"Find out what the file is with Kesra-ZIP", "Kesra-ZIPで何のファイルか調べる"}},
    {TextId::text_pdf_encrypted, {"PDF encrypted", "PDF を暗号化しました"}},
    {TextId::text_password_saved, {"The password was saved in the ledger", "パスワードは台帳に保存しました"}},
    {TextId::text_compressed_each, {"Compressed each separately", "個別に圧縮しました"}},
    {TextId::text_menu_pdf_protect, {"Encrypt a PDF with Kesra-ZIP", "Kesra-ZIPでPDFを暗号化"}},
    {TextId::text_integrity_failed,
     {"The data did not pass its integrity check (damaged or altered)",
      "データの認証に失敗しました（破損または改変）"}},
    {TextId::text_pdf_cannot_encrypt,
     {"This PDF cannot be encrypted. Check the reason in the PDF screen of Kesra-ZIP",
      "この PDF は暗号化できません。Kesra-ZIP の PDF の画面で理由を確認してください"}},
    {TextId::text_format_unsupported, {"This format is not supported", "対応していない形式です"}},
    {TextId::text_zips_partial_summary,
     {"Of {total} requested, {ok} created · {failed} failed. You can check them in the Kesra-ZIP ledger",
      "{total} 件中 {ok} 件を作成 · {failed} 件は失敗。Kesra-ZIP の台帳で確認できます"}},
    {TextId::text_extracted, {"Extracted", "展開しました"}},
    {TextId::text_menu_compress_each, {"Compress each separately with Kesra-ZIP", "Kesra-ZIPで個別に圧縮"}},
    {TextId::text_menu_pdf_unprotect, {"Remove a PDF's password with Kesra-ZIP", "Kesra-ZIPでPDFのパスワードを解除"}},
    {TextId::text_zip_created, {"ZIP created", "ZIP を作成しました"}},
    {TextId::text_pdfs_encrypted, {"PDFs encrypted", "PDF を暗号化しました"}},
    {TextId::text_identity_check_required,
     {"An identity check is required before the ledger is used. Please check in the Kesra-ZIP window",
      "台帳を使う前の本人確認が必要です。Kesra-ZIP の画面で確認してください"}},
    {TextId::text_not_allowed_by_admin,
     {"Not allowed by the administrator settings", "管理者の設定で許可されていません"}},
    {TextId::text_restrictions_recorded,
     {"Restrictions added · recorded in the ledger", "制限をつけました · 台帳に記録しました"}},
    {TextId::text_copy_password_failed, {"Could not copy the password", "パスワードをコピーできませんでした"}},
    {TextId::text_stopped_unsafe,
     {"Stopped because the archive is unsafe", "安全でない圧縮ファイルのため中止しました"}},
    {TextId::text_file_damaged, {"The file is damaged", "ファイルが壊れています"}},
    {TextId::text_file_not_found, {"File not found", "ファイルが見つかりません"}},
    {TextId::text_pdfs_partial_summary,
     {"Of {total} requested, {ok} encrypted · {failed} failed. You can check them in the PDF screen of Kesra-ZIP",
      "{total} 件中 {ok} 件を暗号化 · {failed} 件は失敗。Kesra-ZIP の PDF の画面で確認できます"}},
    {TextId::text_stopped_too_many_items,
     {"Stopped because there are many items. Extract it from the Kesra-ZIP window",
      "項目が多いため中止しました。Kesra-ZIP の画面から展開してください"}},
    {TextId::text_no_default_password,
     {"No default password is set. Enter one under Compress in Settings",
      "既定のパスワードが設定されていません。設定の「圧縮」で入力してください"}},
    {TextId::text_some_zips_failed, {"Some ZIPs could not be created", "一部の ZIP を作成できませんでした"}},
    {TextId::text_disk_full, {"There is not enough free disk space", "ディスクの空き容量が足りません"}},
    {TextId::text_some_pdfs_failed, {"Some PDFs could not be encrypted", "一部の PDF を暗号化できませんでした"}},
    {TextId::text_title_contents, {"{name} - Contents", "{name} - 中身を確認"}},
    {TextId::text_title_contents_default, {"Kesra-ZIP - Contents", "Kesra-ZIP - 中身を確認"}},
    {TextId::text_title_identify, {"{name} - What is this file?", "{name} - 何のファイルか調べる"}},
    {TextId::text_title_identify_default, {"Kesra-ZIP - What is this file?", "Kesra-ZIP - 何のファイルか調べる"}},
    {TextId::text_title_progress, {"Kesra-ZIP progress", "Kesra-ZIP の進捗"}},
    {TextId::text_some_not_started, {"Some could not be started: {message}", "一部を開始できませんでした：{message}"}},
    {TextId::text_see_in_ledger, {"{name} · you can see it in the ledger", "{name} · 台帳から確認できます"}},
    {TextId::text_password_copied_clears,
     {"Password copied (cleared in {secs} s)", "パスワードをコピーしました（{secs}秒後に消去）"}},
    {TextId::text_open_for_details, {"Open Kesra-ZIP for details", "詳しくは Kesra-ZIP を開いて確認してください"}},
    {TextId::text_could_not_extract, {"Could not extract", "展開できませんでした"}},
    {TextId::text_could_not_encrypt_pdf, {"Could not encrypt the PDF", "PDF を暗号化できませんでした"}},
    {TextId::text_could_not_compress, {"Could not compress", "圧縮できませんでした"}},
    {TextId::text_pdfs_encrypted_count,
     {"Encrypted {total} PDFs · the passwords were recorded in the ledger",
      "{total} 件の PDF を暗号化 · パスワードは台帳に記録しました"}},
    {TextId::text_zips_created_count,
     {"Created {total} ZIPs · the passwords were recorded in the ledger",
      "{total} 件の ZIP を作成 · パスワードは台帳に記録しました"}},
    {TextId::text_clipboard_not_cleared,
     {"The password is still on the clipboard", "パスワードがクリップボードに残っています"}},
    {TextId::text_clipboard_replace_it,
     {"This desktop lets only the window in use change the clipboard. Copy something else to replace it.",
      "このデスクトップでは、使用中のウィンドウしかクリップボードを変更できません。"
      "別のものをコピーして置き換えてください。"}},
}};

// stored uses the id as an index, so a row out of place would show the wrong text. Checking here
// turns that into a build error. A forgotten row is caught too: the array has kTextIdCount places,
// and the empty one left at the end would carry id 0 instead of its own index.
constexpr bool in_id_order() {
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        if (static_cast<std::size_t>(kTexts[i].id) != i)
            return false;
    return true;
}
static_assert(in_id_order());
// Ties the count to the last id. When a text is added at the end and the count raised, this line
// must name the new last id.
static_assert(static_cast<std::size_t>(TextId::text_clipboard_replace_it) + 1 == kTextIdCount);

// The view points into kTexts, which lasts as long as the program, so callers may keep it.
std::string_view stored(TextId id, Language lang) {
    return kTexts[static_cast<std::size_t>(id)].text.in(lang);
}

} // namespace

// Copies the template in one pass, replacing each {name} that has a pair. Inserted values are not
// searched again, so a file name that contains "{total}" comes out as it is. If two pairs share a
// name, the first one wins.
std::string i18n_fill(std::string_view tmpl, std::span<const I18nPair> pairs) {
    std::string out;
    out.reserve(tmpl.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t brace = tmpl.find('{', pos);
        if (brace == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            return out;
        }
        out.append(tmpl.substr(pos, brace - pos));
        // From here pos stands just behind the brace. In "Of {total} requested" the brace is at 3
        // and pos becomes 4; a match then adds 5 + 1 and leaves pos at 10, the space after the
        // closing brace.
        pos = brace + 1;
        const std::string_view rest = tmpl.substr(pos);
        bool matched = false;
        if (!pairs.empty() && !rest.empty()) {
            for (const auto& [name, value] : pairs) {
                // The size test comes first so that rest[name.size()] stays within the text.
                // Asking for the closing brace there keeps a pair named "to" from matching
                // "{total}".
                if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '}') {
                    out.append(value);
                    pos += name.size() + 1;
                    matched = true;
                    break;
                }
            }
        }
        // Only the brace itself is written, and the search goes on right behind it. An unknown
        // placeholder thus stays in the output unchanged, and a known one later in the text is
        // still found.
        if (!matched)
            out.push_back('{');
    }
}

std::string i18n_fill(std::string_view tmpl, std::initializer_list<I18nPair> pairs) {
    return i18n_fill(tmpl, std::span<const I18nPair>(pairs.begin(), pairs.size()));
}

// Returns the override if one is set, without looking at the environment. Otherwise the variables
// are tried in order of preference: LANGUAGE, LC_ALL, LC_MESSAGES, LANG. With LANGUAGE unset and
// LANG=ja_JP.UTF-8 the result is "ja-JP"; with none usable it is nullopt.
std::optional<std::string> system_locale() {
    {
        std::lock_guard lock(g_override_mutex);
        if (g_override)
            return g_override;
    }
    std::vector<std::string> candidates;
    auto value_of = [](const char* name) -> std::optional<std::string_view> {
        const char* v = std::getenv(name);
        // An empty variable counts as unset, and one that is not valid UTF-8 is passed over, so
        // the next variable gets its turn.
        if (!v || !*v || !utf8_valid(v))
            return std::nullopt;
        return std::string_view(v);
    };
    // LANGUAGE may list several locales, split by colons: "ja:en" adds "ja" and then "en".
    if (auto language = value_of("LANGUAGE")) {
        std::string_view rest = *language;
        while (true) {
            const std::size_t colon = rest.find(':');
            add_candidate(candidates, locale_to_tag(rest.substr(0, colon)));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto v = value_of(name))
            add_candidate(candidates, locale_to_tag(*v));
    if (candidates.empty())
        return std::nullopt;
    return candidates.front();
}

// Passing nullopt removes the override, and system_locale reads the environment again.
void set_locale_override(std::optional<std::string> tag) {
    std::lock_guard lock(g_override_mutex);
    g_override = std::move(tag);
}

std::optional<Language> language_from_locale(std::string_view locale) {
    // Only the part before the first separator counts, in any letter case: "ja-JP", "JA_jp" and
    // "ja.UTF-8" all give "ja". It is compared whole, so a longer code that merely begins with
    // "ja" does not match.
    const std::string part = util::ascii_lowered(locale.substr(0, locale.find_first_of("-._")));
    if (part.empty())
        return std::nullopt;
    if (part == "ja")
        return Language::Ja;
    if (part == "en")
        return Language::En;
    return std::nullopt;
}

Language system_language() {
    const auto locale = system_locale();
    // English is the fallback: no locale, "C" and a language other than the two all end there. The
    // test for a value comes first because locale is dereferenced next.
    return locale && language_from_locale(*locale) == Language::Ja ? Language::Ja : Language::En;
}

bool ui_is_english(UiLanguage lang) {
    switch (lang) {
    case UiLanguage::en:
        return true;
    case UiLanguage::ja:
        return false;
    // Leaves the switch to ask the system. The other two cases return before that, so a fixed
    // choice does not depend on the locale.
    case UiLanguage::auto_:
        break;
    }
    return system_language() == Language::En;
}

Language texts_language(UiLanguage lang) {
    return ui_is_english(lang) ? Language::En : Language::Ja;
}

std::string text(TextId id, Language lang) {
    // No pair is given, so placeholders such as {name} or {secs} stay in the result for the caller
    // to fill.
    return i18n_fill(stored(id, lang), {});
}

std::string text(TextId id, Language lang, const SummaryCounts& counts) {
    return i18n_fill(stored(id, lang), {{"total", counts.total}, {"ok", counts.ok}, {"failed", counts.failed}});
}

} // namespace kesra
