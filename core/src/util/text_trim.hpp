// Trimming of white space at both ends of a text, white space in the Unicode sense (tab, line
// breaks, blanks, no-break and ideographic spaces), as folder names from policies are trimmed.
#pragma once

#include <string_view>

namespace kesra::detail {

bool is_white_space(char32_t cp) noexcept;

// The text without leading and trailing white space; invalid UTF-8 counts as text.
std::string_view trim_white_space(std::string_view s) noexcept;

} // namespace kesra::detail
