// Code page 437, the character set of ZIP names written without the UTF-8 flag by old tools, and
// the one rule by which a stored ZIP name becomes text. Not for making names safe to write
// (entry_names.hpp) nor for other legacy code pages.
#pragma once

#include <string>
#include <string_view>

namespace kesra {

// Every byte as one character: bytes below 0x80 as ASCII, the upper half as the IBM PC glyphs.
// Never fails.
std::string cp437_to_utf8(std::string_view bytes);

// The name as text: unchanged when it is well-formed UTF-8, else decoded as code page 437.
std::string zip_name_text(std::string_view raw);

} // namespace kesra
