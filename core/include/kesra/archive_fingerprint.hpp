// archive_fingerprint: the ledger's key for an archive file that survives renaming and moving.
// It hashes the size, the first and the last 64 KiB, so it costs the same for any file size.
// The byte layout is fixed: stored records depend on it. Not a content hash (see file_hash.hpp).
#pragma once

#include <filesystem>
#include <string>

#include "kesra/result.hpp"

namespace kesra {

// SHA-256 over "KRFP", "1", the size as 8 little-endian bytes, the first min(size, 65536) bytes
// and the last min(size, 65536) bytes; 64 lower-case hexadecimal digits. Any failure to open,
// seek or read (a file that shrinks meanwhile too) is IO_ERROR.
Result<std::string> archive_fingerprint(const std::filesystem::path& path);

} // namespace kesra
