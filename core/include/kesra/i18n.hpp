// English and Japanese texts: the {name} placeholder filler, the system locale with the front
// end's override, the choice of language, and the fixed texts of menus and job notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kesra {

enum class Language : std::uint8_t { Ja, En };

// The settings value ui.language.
enum class UiLanguage : std::uint8_t { auto_, ja, en };

// One text in both languages.
struct Bilingual {
    std::string_view en;
    std::string_view ja;
    constexpr std::string_view in(Language lang) const { return lang == Language::En ? en : ja; }
};

using I18nPair = std::pair<std::string_view, std::string_view>;

// Replaces each "{name}" whose name is among the pairs (first match wins) by its value.
// Unknown or unclosed placeholders are copied as they are; values are never rescanned.
std::string i18n_fill(std::string_view tmpl, std::span<const I18nPair> pairs);
std::string i18n_fill(std::string_view tmpl, std::initializer_list<I18nPair> pairs);

// The override when the front end set one, else the first locale of LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG as a tag ("ja_JP.UTF-8" -> "ja-JP"); nullopt when none is known.
std::optional<std::string> system_locale();
void set_locale_override(std::optional<std::string> tag);

std::optional<Language> language_from_locale(std::string_view locale);
// Japanese when the system locale's language is Japanese, else English (also with no locale).
Language system_language();
bool ui_is_english(UiLanguage lang);
// The language of the user's texts for a ui.language value.
Language texts_language(UiLanguage lang);

// The fixed texts of file-manager menus, job notices and window titles.
enum class TextId : std::uint8_t {
    text_menu_show_contents,
    text_no_password_recorded,
    text_menu_extract,
    text_menu_compress,
    text_menu_identify,
    text_pdf_encrypted,
    text_password_saved,
    text_compressed_each,
    text_menu_pdf_protect,
    text_integrity_failed,
    text_pdf_cannot_encrypt,
    text_format_unsupported,
    text_zips_partial_summary, // {total}, {ok}, {failed}
    text_extracted,
    text_menu_compress_each,
    text_menu_pdf_unprotect,
    text_zip_created,
    text_pdfs_encrypted,
    text_identity_check_required,
    text_not_allowed_by_admin,
    text_restrictions_recorded,
    text_copy_password_failed,
    text_stopped_unsafe,
    text_file_damaged,
    text_file_not_found,
    text_pdfs_partial_summary, // {total}, {ok}, {failed}
    text_stopped_too_many_items,
    text_no_default_password,
    text_some_zips_failed,
    text_disk_full,
    text_some_pdfs_failed,
    text_title_contents,         // {name}
    text_title_contents_default,
    text_title_identify,         // {name}
    text_title_identify_default,
    text_title_progress,
    text_some_not_started,       // {message}
    text_see_in_ledger,          // {name}
    text_password_copied_clears, // {secs}
    text_open_for_details,
    text_could_not_extract,
    text_could_not_encrypt_pdf,
    text_could_not_compress,
    text_pdfs_encrypted_count,   // {total}
    text_zips_created_count,     // {total}
    text_clipboard_not_cleared,
    text_clipboard_replace_it,
};
inline constexpr std::size_t kTextIdCount = 47;

// The counts of a partial summary, already written as decimal numbers.
struct SummaryCounts {
    std::string_view total;
    std::string_view ok;
    std::string_view failed;
};

// The text as stored, braces included; with counts, "{total}", "{ok}" and "{failed}" filled.
std::string text(TextId id, Language lang);
std::string text(TextId id, Language lang, const SummaryCounts& counts);

} // namespace kesra
