// Entry names as they may be shown in messages and lists. Only the display form lives here; the
// checks that make an entry name safe to write belong to the extraction name rules.
#pragma once

#include <string>
#include <string_view>

namespace kesra {

// The name with every control or invisible character (C0, DEL, C1, bidirectional marks and
// overrides, zero-width characters, line and paragraph separators, the byte order mark) written
// as \u{XXXX}. A name without such characters comes back unchanged; bytes that are not UTF-8
// come back as U+FFFD. Never fails.
std::string names_display_escape(std::string_view name);

} // namespace kesra
