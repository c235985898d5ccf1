// Building the archive of one compress job: the checks of the request and the output place, the
// password, the pending ledger record, the ZIP written into a temporary ".part" file in the
// destination folder (entries in input order, each with its method, DOS time, Unix mode and
// WinZip AES-256 when there is a password), the ID stamp in the ZIP comment, the read-back check,
// the final name and the completed record. Not for the administrator policy, the automatic
// snapshot or the purge of originals: the compress job around this does those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/compress_inputs.hpp"
#include "kesra/compress_request.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "kesra/result.hpp"
#include "kesra/uuid.hpp"
#include "kesra/zip.hpp"
#include "kesra/zip_verify.hpp"

namespace kesra {

// The text the ZIP comment holds when the request asks for the stamp: "KESRA-ID:" and the record
// id in lower-case hyphenated form, 45 bytes, no line break.
inline constexpr std::string_view kZipStampPrefix = "KESRA-ID:";
std::string zip_id_stamp(const Uuid& id);

// How one file entry is compressed.
struct EntryMethod {
    std::uint16_t method = zip::method::store; // store or deflate
    std::optional<int> level;                  // the Deflate level (1, 6 or 9)
    bool operator==(const EntryMethod&) const = default;
};

// Stored at level store and for files with an already compressed extension (the text after the
// archive name's last ".", not counting a leading dot of a name or of a folder's file); otherwise
// Deflate at 1 (fast), 6 (normal) or 9 (max).
EntryMethod zip_entry_method(std::string_view name, CompressLevel level);

// The DOS date and time of an entry: the time shifted by the local UTC offset in effect now
// (UTC when that offset is unknown or out of range), in two-second steps; 1980-01-01 00:00:00 for
// no time or one outside 1980..2107.
zip::DosDateTime zip_entry_time(const std::optional<FileTime>& modified);

// The result of a build: the report without its purge member, and the digests of the entries as
// verification read them back (filled only when the request asks for the purge).
struct BuildOutcome {
    CompressReport report;
    EntryDigests digests;
};

// Writes, checks, names and records one archive. Runs inside the caller's disk-space claim scope,
// whose claim it sets to the input bytes. The record is pending from the moment before the first
// byte is written; every failure after that removes the ".part" file and marks the record failed,
// except a failure to complete the record of the placed archive, which leaves the archive and the
// job's journal (naming the archive) for start-up recovery to settle.
// Errors: INVALID_ARGUMENT (purge without verify, the template, a missing destination folder, a
// manual password outside 1-128 printable ASCII characters), OUTPUT_EXISTS, password generation's
// errors, DB_ERROR, IO_ERROR, CANCELLED, the writer's and verification's errors (zip_error_to_core),
// the fingerprint's and the final name's errors.
Result<BuildOutcome> compress_build_zip(Ledger& ledger, const CompressOptions& options, const InputSource& input,
                                        JobReporter& reporter, const CancelFlag& cancel);

} // namespace kesra
