// Reading a backup file, outside input: its header is checked before the rest is read or any key
// is derived from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/sealed_file.hpp"

namespace kesra::backup {

// Backup "not a Kesra-ZIP backup file" for another magic, "unsupported backup format version N",
// "backup uses unsupported key-derivation parameters" for costs beyond those the program writes.
Status backup_header_check(std::span<const std::uint8_t, kSealedHeaderSize> header);

// The whole file, when it is a regular file of at most 4 GiB whose header is sound: InputNotFound,
// Io, or Backup with the reason otherwise.
Result<std::vector<std::uint8_t>> read_backup_file(const std::filesystem::path& input);

// The snapshot an export just wrote, read whole through the handle of its scratch folder; never
// through a link.
Result<std::vector<std::uint8_t>> read_snapshot(int dir, std::string_view name);

} // namespace kesra::backup
