// Archive magic detection: which archive, installer or container format a file's first bytes hold,
// with self-extracting executables and installers told apart by the executable's section table and
// the data behind its last section. The catalogue rows themselves are in archive_format.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The bytes from the absolute `offset` up to `limit` bytes or the end of the file.
Result<std::string> read_head_64k(int fd, std::uint64_t offset, std::size_t limit);

struct PeSections {
    std::vector<std::string> names; // up to 8 bytes each, cut at the first zero byte
    std::uint64_t overlay_start = 0;  // the largest end of a section's raw data
};

// The section table of a PE image in these first bytes, or nullopt when they hold none.
std::optional<PeSections> pe_read_sections(std::string_view head);

// Where the 7z archive behind a self-extracting executable starts: at the end of its sections, or
// at the first 7z signature header that checks out behind them (a settings block may come first)
// or in its first 8 MiB. Nothing when there is none.
Result<std::optional<std::uint64_t>> seven_zip_sfx_start(int fd);

// Where the first Zstandard frame of a file starts, behind the skippable frames before it (at most
// 64 of them); nothing when no frame comes.
Result<std::optional<std::uint64_t>> zstd_first_frame(int fd);

// Whether a 512-byte block is a tar header by its checksum alone, as old tar writes them without
// the "ustar" magic: the octal sum in the field at 148, and a first byte that is not NUL.
bool tar_header_checksum_valid(std::string_view block);

// The format of an open file; `extension` (lower-case, without the dot) matters only for
// compound files. Read failures are Io.
Result<ArchiveFormat> detect_archive_kind(int fd, std::optional<std::string_view> extension);

// The same for a path, with the extension taken from its last component.
Result<ArchiveFormat> detect_archive_file(const std::filesystem::path& path);

// The display name ("ZIP", "7z") when `paths` is exactly one regular file holding an archive or
// compressed stream that the core reads itself; nothing otherwise.
std::optional<std::string_view> detect_archive_path(std::span<const std::filesystem::path> paths);

} // namespace kesra
