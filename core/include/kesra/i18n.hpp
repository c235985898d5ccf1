// English and Japanese texts: the {name} placeholder filler, the system locale with the front
// end's override, the choice of language, and the fixed texts of menus and job notices.
#pragma once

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
bool ui_is_english(UiLanguage lang);

// The process-wide language of texts made without a settings record at hand; starts English.
bool texts_in_english() noexcept;
void set_texts_in_english(bool english) noexcept;

// Fixed texts of file-manager menus and job notices, English when `english` is true.
std::string text_menu_show_contents(bool english);
std::string text_no_password_recorded(bool english);
std::string text_menu_extract(bool english);
std::string text_menu_compress(bool english);
std::string text_menu_identify(bool english);
std::string text_pdf_encrypted(bool english);
std::string text_password_saved(bool english);
std::string text_compressed_each(bool english);
std::string text_menu_pdf_protect(bool english);
std::string text_integrity_failed(bool english);
std::string text_pdf_cannot_encrypt(bool english);
std::string text_format_unsupported(bool english);
std::string text_zips_partial_summary(bool english, std::string_view total, std::string_view ok,
                                      std::string_view failed);
std::string text_extracted(bool english);
std::string text_menu_compress_each(bool english);
std::string text_menu_pdf_unprotect(bool english);
std::string text_zip_created(bool english);
std::string text_pdfs_encrypted(bool english);
std::string text_identity_check_required(bool english);
std::string text_not_allowed_by_admin(bool english);
std::string text_restrictions_recorded(bool english);
std::string text_copy_password_failed(bool english);
std::string text_stopped_unsafe(bool english);
std::string text_file_damaged(bool english);
std::string text_file_not_found(bool english);
std::string text_pdfs_partial_summary(bool english, std::string_view total, std::string_view ok,
                                      std::string_view failed);
std::string text_stopped_too_many_items(bool english);
std::string text_no_default_password(bool english);
std::string text_some_zips_failed(bool english);
std::string text_disk_full(bool english);
std::string text_some_pdfs_failed(bool english);

} // namespace kesra
