/*
 * Keeps the program's short messages in English and Japanese and works out which of the two to
 * show. ui_is_english follows an explicit setting, and for the automatic one asks system_locale
 * for a tag and language_from_locale for its language. The text_ functions take that choice as
 * their argument and build the string through i18n_fill; they do not read the process-wide flag
 * themselves. Shared state is that flag, which is atomic, and the locale override, which a mutex
 * guards.
 */
#include "kesra/i18n.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "kesra/utf8.hpp"

namespace kesra {
namespace {

// English until set_texts_in_english says otherwise. Relaxed order is enough because the flag
// stands alone: no other data is published through it.
std::atomic<bool> g_texts_in_english{true};

// Held for both the copy out and the replacement of g_override, since a string cannot be read
// while another thread assigns it.
std::mutex g_override_mutex;
std::optional<std::string> g_override;

// "ja_JP.UTF-8" -> "ja-JP", "en_US@euro" -> "en-US"; "C" stays "C".
std::string locale_to_tag(std::string_view posix) {
    // With neither '.' nor '@' the search gives npos, and substr then takes the whole name.
    std::string tag(posix.substr(0, posix.find_first_of(".@")));
    for (char& c : tag)
        if (c == '_')
            c = '-';
    return tag;
}

// Keeps the first occurrence and its place, so the order of adding is the order of preference.
void add_candidate(std::vector<std::string>& list, std::string tag) {
    for (const auto& t : list)
        if (t == tag)
            return;
    list.push_back(std::move(tag));
}

// One message in both languages. The views point at string literals, so they stay valid for the
// whole run.
struct Fixed {
    std::string_view en;
    std::string_view ja;
};

// With no pairs to fill in, i18n_fill returns the text unchanged. A {name} placed in a message
// used through here would therefore reach the user as written; such templates belong with
// summary().
std::string fixed(const Fixed& t, bool english) { return i18n_fill(english ? t.en : t.ja, {}); }

constexpr Fixed kMenuShowContents{"Show contents with Kesra-ZIP", "Kesra-ZIPで中身を確認"};
constexpr Fixed kNoPasswordRecorded{"No password · recorded in the ledger", "パスワードなし · 台帳に記録しました"};
constexpr Fixed kMenuExtract{"Extract with Kesra-ZIP", "Kesra-ZIPで展開"};
constexpr Fixed kMenuCompress{"Compress with Kesra-ZIP", "Kesra-ZIPで圧縮"};
constexpr Fixed kMenuIdentify{"Find out what the file is with Kesra-ZIP", "Kesra-ZIPで何のファイルか調べる"};
constexpr Fixed kPdfEncrypted{"PDF encrypted", "PDF を暗号化しました"};
constexpr Fixed kPasswordSaved{"The password was saved in the ledger", "パスワードは台帳に保存しました"};
constexpr Fixed kCompressedEach{"Compressed each separately", "個別に圧縮しました"};
constexpr Fixed kMenuPdfProtect{"Encrypt a PDF with Kesra-ZIP", "Kesra-ZIPでPDFを暗号化"};
constexpr Fixed kIntegrityFailed{"The data did not pass its integrity check (damaged or altered)",
                                 "データの認証に失敗しました（破損または改変）"};
constexpr Fixed kPdfCannotEncrypt{
    "This PDF cannot be encrypted. Check the reason in the PDF screen of Kesra-ZIP",
    "この PDF は暗号化できません。Kesra-ZIP の PDF の画面で理由を確認してください"};
constexpr Fixed kFormatUnsupported{"This format is not supported", "対応していない形式です"};
// The names in braces must match the ones summary() passes, in both languages. A misspelt one is
// not an error: it stays visible in the message.
constexpr Fixed kZipsPartialSummary{
    "Of {total} requested, {ok} created · {failed} failed. You can check them in the Kesra-ZIP ledger",
    "{total} 件中 {ok} 件を作成 · {failed} 件は失敗。Kesra-ZIP の台帳で確認できます"};
constexpr Fixed kExtracted{"Extracted", "展開しました"};
constexpr Fixed kMenuCompressEach{"Compress each separately with Kesra-ZIP", "Kesra-ZIPで個別に圧縮"};
constexpr Fixed kMenuPdfUnprotect{"Remove a PDF's password with Kesra-ZIP", "Kesra-ZIPでPDFのパスワードを解除"};
constexpr Fixed kZipCreated{"ZIP created", "ZIP を作成しました"};
constexpr Fixed kPdfsEncrypted{"PDFs encrypted", "PDF を暗号化しました"};
constexpr Fixed kIdentityCheckRequired{
    "An identity check is required before the ledger is used. Please check in the Kesra-ZIP window",
    "台帳を使う前の本人確認が必要です。Kesra-ZIP の画面で確認してください"};
constexpr Fixed kNotAllowedByAdmin{"Not allowed by the administrator settings", "管理者の設定で許可されていません"};
constexpr Fixed kRestrictionsRecorded{"Restrictions added · recorded in the ledger",
                                      "制限をつけました · 台帳に記録しました"};
constexpr Fixed kCopyPasswordFailed{"Could not copy the password", "パスワードをコピーできませんでした"};
constexpr Fixed kStoppedUnsafe{"Stopped because the archive is unsafe", "安全でない圧縮ファイルのため中止しました"};
constexpr Fixed kFileDamaged{"The file is damaged", "ファイルが壊れています"};
constexpr Fixed kFileNotFound{"File not found", "ファイルが見つかりません"};
constexpr Fixed kPdfsPartialSummary{
    "Of {total} requested, {ok} encrypted · {failed} failed. You can check them in the PDF screen of Kesra-ZIP",
    "{total} 件中 {ok} 件を暗号化 · {failed} 件は失敗。Kesra-ZIP の PDF の画面で確認できます"};
constexpr Fixed kStoppedTooManyItems{"Stopped because there are many items. Extract it from the Kesra-ZIP window",
                                     "項目が多いため中止しました。Kesra-ZIP の画面から展開してください"};
constexpr Fixed kNoDefaultPassword{"No default password is set. Enter one under Compress in Settings",
                                   "規定のパスワードが設定されていません。設定の「圧縮」で入力してください"};
constexpr Fixed kSomeZipsFailed{"Some ZIPs could not be created", "一部の ZIP を作成できませんでした"};
constexpr Fixed kDiskFull{"There is not enough free disk space", "ディスクの空き容量が足りません"};
constexpr Fixed kSomePdfsFailed{"Some PDFs could not be encrypted", "一部の PDF を暗号化できませんでした"};

// Shared by the ZIP and PDF summaries, so their templates use the same three names. With "5", "3"
// and "2" the English ZIP text starts "Of 5 requested, 3 created · 2 failed".
std::string summary(const Fixed& t, bool english, std::string_view total, std::string_view ok,
                    std::string_view failed) {
    return i18n_fill(english ? t.en : t.ja, {{"total", total}, {"ok", ok}, {"failed", failed}});
}

} // namespace

// Copies the template in one pass, replacing {name} where a pair has that name. Unknown names and
// stray braces are kept as they are. Inserted values are not scanned again, so braces inside a
// value have no effect, and when a name is given twice the first pair wins.
std::string i18n_fill(std::string_view tmpl, std::span<const I18nPair> pairs) {
    std::string out;
    // Only a first estimate: the string still grows when the values are longer than their
    // placeholders.
    out.reserve(tmpl.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t brace = tmpl.find('{', pos);
        if (brace == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            return out;
        }
        out.append(tmpl.substr(pos, brace - pos));
        pos = brace + 1;
        const std::string_view rest = tmpl.substr(pos);
        bool matched = false;
        if (!pairs.empty() && !rest.empty()) {
            for (const auto& [name, value] : pairs) {
                // The size test comes first so that the index after the name is in range.
                // Requiring the closing brace there keeps "ok" from matching the start of
                // "{okay}".
                if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '}') {
                    out.append(value);
                    // Skips the name and its closing brace; the opening one was passed when pos
                    // was set to brace + 1.
                    pos += name.size() + 1;
                    matched = true;
                    break;
                }
            }
        }
        // pos already stands after the brace, so putting it back here is enough: the next pass
        // copies the rest, and "{x}" comes out whole.
        if (!matched)
            out.push_back('{');
    }
}

// The span only borrows the list's storage. That is sound because the list outlives this call and
// the result is a string of its own.
std::string i18n_fill(std::string_view tmpl, std::initializer_list<I18nPair> pairs) {
    return i18n_fill(tmpl, std::span<const I18nPair>(pairs.begin(), pairs.size()));
}

// An override wins outright. Otherwise the environment is read in the order LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, and the first candidate is the answer: LANGUAGE="ja:en" gives "ja" whatever
// LANG holds. With no usable variable there is no value.
std::optional<std::string> system_locale() {
    {
        // The inner block ends the lock before the environment is read. The override is returned
        // as a copy made while the lock is held.
        std::lock_guard lock(g_override_mutex);
        if (g_override)
            return g_override;
    }
    std::vector<std::string> candidates;
    // A variable that is unset, empty or not valid UTF-8 counts as absent, so the next one is
    // tried. The view points into the environment itself, so it must be used before anything
    // changes that variable; the callers here turn it into strings at once.
    auto value_of = [](const char* name) -> std::optional<std::string_view> {
        const char* v = std::getenv(name);
        if (!v || !*v || !utf8_valid(v))
            return std::nullopt;
        return std::string_view(v);
    };
    if (auto language = value_of("LANGUAGE")) {
        std::string_view rest = *language;
        // LANGUAGE is a colon-separated list. For the last entry colon is npos, so substr takes
        // all that remains, and the loop must leave before remove_prefix would use npos + 1.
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

// An empty optional removes the override and lets the environment decide again. The tag is stored
// as given, without the rewriting that locale_to_tag does for the variables.
void set_locale_override(std::optional<std::string> tag) {
    std::lock_guard lock(g_override_mutex);
    g_override = std::move(tag);
}

// Looks only at the part before the first '-', '.' or '_', so "ja-JP" and "ja_JP.UTF-8" both give
// Japanese. The part must match as a whole, and a locale such as "C" or "fr-FR" gives no value,
// which leaves the fallback to the caller.
std::optional<Language> language_from_locale(std::string_view locale) {
    std::string part(locale.substr(0, locale.find_first_of("-._")));
    if (part.empty())
        return std::nullopt;
    // Lowercased by hand for ASCII letters, so the result does not depend on the C locale in
    // force.
    for (char& c : part)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (part == "ja")
        return Language::Ja;
    if (part == "en")
        return Language::En;
    return std::nullopt;
}

// For the automatic setting English is the fallback: only a locale recognised as Japanese turns it
// off, so a French system, or one with no locale at all, gets English. The environment is
// consulted again on each such call, so a changed override takes effect at once.
bool ui_is_english(UiLanguage lang) {
    switch (lang) {
    case UiLanguage::en:
        return true;
    case UiLanguage::ja:
        return false;
    case UiLanguage::auto_:
        break;
    }
    const auto locale = system_locale();
    return !(locale && language_from_locale(*locale) == Language::Ja);
}

bool texts_in_english() noexcept { return g_texts_in_english.load(std::memory_order_relaxed); }
void set_texts_in_english(bool english) noexcept { g_texts_in_english.store(english, std::memory_order_relaxed); }

// In this and the following functions e selects English when true and Japanese when false, and the
// caller gets a new string of its own.
std::string text_menu_show_contents(bool e) { return fixed(kMenuShowContents, e); }
std::string text_no_password_recorded(bool e) { return fixed(kNoPasswordRecorded, e); }
std::string text_menu_extract(bool e) { return fixed(kMenuExtract, e); }
std::string text_menu_compress(bool e) { return fixed(kMenuCompress, e); }
std::string text_menu_identify(bool e) { return fixed(kMenuIdentify, e); }
std::string text_pdf_encrypted(bool e) { return fixed(kPdfEncrypted, e); }
std::string text_password_saved(bool e) { return fixed(kPasswordSaved, e); }
std::string text_compressed_each(bool e) { return fixed(kCompressedEach, e); }
std::string text_menu_pdf_protect(bool e) { return fixed(kMenuPdfProtect, e); }
std::string text_integrity_failed(bool e) { return fixed(kIntegrityFailed, e); }
std::string text_pdf_cannot_encrypt(bool e) { return fixed(kPdfCannotEncrypt, e); }
std::string text_format_unsupported(bool e) { return fixed(kFormatUnsupported, e); }
// The counts arrive already written as text and go in unchanged. Their views need to live only
// until the call returns, as the result holds copies.
std::string text_zips_partial_summary(bool e, std::string_view total, std::string_view ok, std::string_view failed) {
    return summary(kZipsPartialSummary, e, total, ok, failed);
}
std::string text_extracted(bool e) { return fixed(kExtracted, e); }
std::string text_menu_compress_each(bool e) { return fixed(kMenuCompressEach, e); }
std::string text_menu_pdf_unprotect(bool e) { return fixed(kMenuPdfUnprotect, e); }
std::string text_zip_created(bool e) { return fixed(kZipCreated, e); }
std::string text_pdfs_encrypted(bool e) { return fixed(kPdfsEncrypted, e); }
std::string text_identity_check_required(bool e) { return fixed(kIdentityCheckRequired, e); }
std::string text_not_allowed_by_admin(bool e) { return fixed(kNotAllowedByAdmin, e); }
std::string text_restrictions_recorded(bool e) { return fixed(kRestrictionsRecorded, e); }
std::string text_copy_password_failed(bool e) { return fixed(kCopyPasswordFailed, e); }
std::string text_stopped_unsafe(bool e) { return fixed(kStoppedUnsafe, e); }
std::string text_file_damaged(bool e) { return fixed(kFileDamaged, e); }
std::string text_file_not_found(bool e) { return fixed(kFileNotFound, e); }
// Fills the PDF template the way the ZIP summary is filled; only the wording differs.
std::string text_pdfs_partial_summary(bool e, std::string_view total, std::string_view ok, std::string_view failed) {
    return summary(kPdfsPartialSummary, e, total, ok, failed);
}
std::string text_stopped_too_many_items(bool e) { return fixed(kStoppedTooManyItems, e); }
std::string text_no_default_password(bool e) { return fixed(kNoDefaultPassword, e); }
std::string text_some_zips_failed(bool e) { return fixed(kSomeZipsFailed, e); }
std::string text_disk_full(bool e) { return fixed(kDiskFull, e); }
std::string text_some_pdfs_failed(bool e) { return fixed(kSomePdfsFailed, e); }

} // namespace kesra
