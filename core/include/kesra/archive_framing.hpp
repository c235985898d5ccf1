// The framing checks that detection and extraction apply alike: a tar header told by its checksum,
// and the Zstandard skippable frames that may come before a stream's first frame. Both sit low so
// that the extraction sources need not ask the file detector.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kesra/result.hpp"

namespace kesra {

// Whether a 512-byte block is a tar header by its checksum alone, as old tar writes them without
// the "ustar" magic: the octal sum in the field at 148, and a first byte that is not NUL.
bool tar_header_checksum_valid(std::string_view block);

// A Zstandard skippable frame's magic (0x184D2A50 to 0x184D2A5F, little-endian) at the start.
bool zstd_skippable_magic(std::string_view head);

// Where the first Zstandard frame of a file starts, behind the skippable frames before it (at most
// 64 of them); nothing when no frame comes.
Result<std::optional<std::uint64_t>> zstd_first_frame(int fd);

} // namespace kesra
