// ZIP names written without UTF-8 by Japanese systems: the Shift_JIS reading and the test of
// whether an archive's non-UTF-8 names are such names. Extraction and the archive listing decide
// the same way.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesra::archive {

// Shift_JIS as the WHATWG decoder reads it (code page 932): nullopt on any malformed sequence.
std::optional<std::string> decode_shift_jis(std::string_view raw);

// True when there is at least one name that is not UTF-8 and every such name reads as Shift_JIS
// holding kana or kanji. The test decides for the archive as a whole.
bool names_look_japanese(std::span<const std::string_view> raw_names);

} // namespace kesra::archive
