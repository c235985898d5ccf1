// Verification of a ZIP archive the compress job has just written: it is read back with the same
// password, must hold exactly the entries that were written with exactly their byte counts, every
// file entry is read to its end (CRC-32 or authentication code checked), and the SHA-256 of the
// whole file comes out of the same read. Also the conversion of ZIP reader failures into the
// errors the jobs report.
// Not for: writing archives, extracting them, or naming the finished file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

namespace zip {
class DerivedKeyCache;
}

// Archive name of each file entry (compared byte for byte) -> the bytes written into it.
// Folder entries are not in it. It owns its names, so no caller has to keep the input alive for it.
using WrittenFiles = std::map<std::string, std::uint64_t, std::less<>>;

// Archive name -> SHA-256 of the entry's content as read back; filled for jobs that purge their
// originals, which compare against it.
using EntryDigests = std::map<std::string, std::array<std::uint8_t, 32>>;

struct VerifiedArchive {
    std::uint64_t total_bytes = 0; // the WrittenFiles counts of all verified file entries
    std::string archive_sha256;    // the whole file, 64 lower-case hexadecimal digits
};

// A failure of the ZIP reader or writer as the jobs report it: damaged content (CRC-32 mismatch,
// failed authentication code, content longer or shorter than declared, a broken stream) becomes
// AUTH_FAILED; every other error is already in its final form and passes unchanged.
CoreError zip_error_to_core(CoreError error);

// Reads the archive at `path` back. The caller has reported phase verify with the sum of the
// WrittenFiles counts as total; this reports advance per chunk of content, then phase hash with
// its own total and advances for the bytes the verification did not read. Every entry is opened
// with `password` when one is given. The cancel flag is read before each entry and before each
// read of the closing pass.
// Errors: IO_ERROR (the file, or content that cannot be read); zip_error_to_core of the reader's
// errors; INTERNAL "verification found {} entries, expected {}", "unexpected entry during
// verification: {}" and "verification size mismatch: {}"; CANCELLED. The file is never changed.
// `keys`, when given, holds the keys the job's writer derived: entries whose salt it holds skip the
// second PBKDF2, every check stays the same.
Result<VerifiedArchive> zip_verify(const std::filesystem::path& path, const SecretString* password,
                                   std::uint64_t expected_entries, const WrittenFiles& written, EntryDigests* digests,
                                   JobReporter& reporter, const CancelFlag& cancel,
                                   const zip::DerivedKeyCache* keys = nullptr);

} // namespace kesra
