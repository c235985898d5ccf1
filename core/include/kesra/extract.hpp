// Extracting an archive: the request, the report and its small enumerations, the rule that
// resolves the destination folder, the extract job that sends an archive to the source of its
// format and then applies the recording rule.
// Not here: the report's JSON form (wire.hpp), the sources, the sink and the placing step (core/src/archive/extract/), the ledger
// record of an extraction (extraction_record.hpp), the kind checks (archive_kind.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/settings.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

inline constexpr std::uint64_t kDefaultMaxBytes = 1ULL << 40;
inline constexpr std::uint64_t kDefaultMaxEntries = 100'000;
inline constexpr std::uint64_t kDefaultMaxRatio = 1000;

enum class ConflictRule : std::uint8_t { rename_new, rename_old, overwrite };
enum class LedgerGate : std::uint8_t { open, locked, off };
enum class PasswordSaveMode : std::uint8_t { always, ask, never };
enum class LedgerSource : std::uint8_t { ledger_by_stamp, ledger_by_fingerprint, ledger_search, manual };
enum class Integrity : std::uint8_t { authenticated, checksum, none, external };
using ExternalToolId = ToolId;

std::string_view ledger_source_name(LedgerSource source);
std::string_view integrity_name(Integrity integrity);
std::string_view external_tool_name(ExternalToolId tool); // "seven_zip", "un_rar", "inno_unp"

struct ExtractOptions {
    std::optional<std::uint64_t> max_bytes; // none: 2^40
    std::uint64_t max_entries = kDefaultMaxEntries;
    std::uint64_t max_ratio = kDefaultMaxRatio;
    bool tidy_names = false;
    bool skip_mac_files = false;
    std::filesystem::path archive;
    std::optional<std::filesystem::path> dest;
    std::optional<SecretString> password; // typed by the user; wiped when the request goes
    bool flat = false;
    bool smart_single = false;
    bool overwrite_only_newer = false;
    bool overwrite_confirm = false;
    ConflictRule on_conflict = ConflictRule::rename_new;
    LedgerGate ledger_gate = LedgerGate::open;
    PasswordSaveMode save_password = PasswordSaveMode::always;
    std::optional<std::uint8_t> saved_search; // present: the whole ledger's saved passwords are tried
    std::vector<ToolRecord> external_tools;   // the settings' enabled tools, for formats read by none here

    std::uint64_t size_limit() const { return max_bytes.value_or(kDefaultMaxBytes); }
};

struct RenamedEntry {
    std::string from; // as the archive gives it, display-escaped
    std::string to;   // as written, relative to the extracted tree
    bool operator==(const RenamedEntry&) const = default;
};

struct ConflictCounts {
    std::uint64_t overwritten = 0;
    std::uint64_t renamed_old = 0;
    std::uint64_t in_use = 0; // nothing counts it on this platform
    std::uint64_t not_newer = 0;
    std::uint64_t skipped = 0;
    bool any() const { return overwritten || renamed_old || in_use || not_newer || skipped; }
    bool operator==(const ConflictCounts&) const = default;
};

struct ExtractReport {
    std::filesystem::path dest;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    LedgerSource matched = LedgerSource::manual;
    std::optional<Uuid> record_id;
    ArchiveFormat format = ArchiveFormat::zip;
    std::optional<Uuid> ledger_source;
    bool encrypted = false;
    Integrity integrity = Integrity::checksum;
    std::optional<ExternalToolId> tool;
    std::vector<RenamedEntry> renamed;
    std::uint64_t skipped_mac = 0;
    std::vector<std::string> skipped_links;
    bool save_pending = false;
    ConflictCounts conflicts;
    std::optional<Uuid> save_token; // set by the desktop program only
};

// A destination as the folder it names: "Out/" names the folder Out, like "Out".
std::filesystem::path extract_folder_named(std::filesystem::path dest);

// The folder a source extracts into: the archive's folder without `dest`, `dest` itself when
// flat, else the folder holding `dest`. INVALID_ARGUMENT "destination folder does not exist: {}"
// when it is not an existing folder.
Result<std::filesystem::path> extract_destination_folder(const ExtractOptions& options);

// What extraction asks the file detector: where the archive inside a self-extracting executable
// starts, nullopt when the open file holds no executable with appended data. The identify
// module's self_extractor_start answers it; without an answer no self-extractor is read.
using OverlayFinder = std::function<Result<std::optional<std::uint64_t>>(int fd, ArchiveFormat format)>;

// The recording rule after a successful extraction: marks the opening record used, and records a
// password the ledger did not have for this archive as `save_password` says. Failures of the
// recording never fail the extraction. With `ask`, the password that waits for the user's answer
// is returned (the desktop keeps it under a token); otherwise nothing.
std::optional<SecretString> extract_apply_recording(Ledger& ledger, ExtractReport& report,
                                                    const ExtractOptions& options);

// The extract job: resolves the destination, sends the archive by its detected format to the
// source that reads it (a file of unknown kind goes to the ZIP source when its tail holds a ZIP
// end record), then applies the recording rule. `overlay` finds a self-extractor's archive. The
// request is consumed; its password is wiped on every way out. Formats without a source here fail
// with UNSUPPORTED_FORMAT.
Result<ExtractReport> extract_run(Ledger& ledger, ExtractOptions&& options, ArchiveFormat detected,
                                  const OverlayFinder& overlay, JobReporter& reporter, const CancelFlag& cancel);

} // namespace kesra
