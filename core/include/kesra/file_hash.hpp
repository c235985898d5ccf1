// file_sha256: the streamed SHA-256 of a file, in 1 MiB chunks with progress and cancellation.
// Used for archives the compress job made, recovered archives, extraction records and PDFs.
// Not for the archive fingerprint (archive_fingerprint.hpp), which hashes only head and tail.
#pragma once

#include <filesystem>
#include <string>

#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The file's SHA-256 as 64 lower-case hexadecimal digits. Calls only `advance` on the reporter,
// once per chunk read (an empty file never calls it); the caller sets phase and total. The
// cancel flag is read before each chunk: CANCELLED. Open or read failures: IO_ERROR.
Result<std::string> file_sha256(const std::filesystem::path& path, JobReporter& reporter,
                                const CancelFlag& cancel);

} // namespace kesra
