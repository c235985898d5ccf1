// Staging and placing: every source writes into a fresh ".kesrazip-staging-<uuid>" folder inside
// the destination, kept in a job journal so that start-up recovery removes it after a crash, and
// this step alone moves the result out of it, under the request's conflict rules, never replacing
// anything unless the rule is overwrite. Then the "extract" event and the report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "archive/extract/sink.hpp"
#include "kesra/extract.hpp"
#include "kesra/journal.hpp"
#include "kesra/ledger.hpp"
#include "util/fd.hpp"

namespace kesra::extract {

inline constexpr std::string_view kStagingPrefix = ".kesrazip-staging-";

struct StagingFolder {
    std::filesystem::path destination;
    std::string name;                           // ".kesrazip-staging-<uuid>", directly inside the destination
    util::UniqueFd dest_fd;                     // the destination folder
    util::UniqueFd fd;                          // the staging folder, opened below dest_fd
    JournalGuard journal{std::nullopt, Note{}}; // names the folder for start-up recovery

    StagingFolder() = default;
    StagingFolder(StagingFolder&&) noexcept = default;
    StagingFolder& operator=(StagingFolder&&) noexcept = default;
    ~StagingFolder() { remove(); }

    std::filesystem::path path() const { return destination / name; }
    // Removes the folder with everything left in it; errors are ignored.
    void remove();
};

// Makes the staging folder and its journal. IO_ERROR when the folder cannot be made (the journal
// is dropped again).
Result<StagingFolder> staging_create(Ledger& ledger, const std::filesystem::path& destination);

// The stem of the archive's file name ("archive.tar.gz" -> "archive.tar"); empty without a name.
std::string archive_file_stem(const std::filesystem::path& archive);

// What the source produced: one staged file (its name directly in the staging folder), or a tree
// with the name the archive would give its folder (it may be empty).
struct StagedOutput {
    std::optional<std::string> single_file;
    std::string base_name;
};

// What the source knows for the report.
struct SourceFacts {
    std::optional<Uuid> record_id; // of the winning password; none for a typed one or none needed
    bool encrypted = false;
    LedgerSource matched = LedgerSource::manual;
    Integrity integrity = Integrity::checksum;
    std::optional<ExternalToolId> tool;
    ArchiveFormat format = ArchiveFormat::zip;
};

// Places the staged result, removes the staging folder (also after a failed placing), writes the
// "extract" event and builds the report. Errors: IO_ERROR, INTERNAL "could not find a free
// destination name", CANCELLED (during a conflict question), DB_ERROR (the files stay placed).
Result<ExtractReport> extract_finish(Ledger& ledger, const ExtractOptions& options, StagingFolder& staging,
                                     SinkResults&& sink, const StagedOutput& output, const SourceFacts& facts,
                                     JobReporter& reporter, const CancelFlag& cancel);

} // namespace kesra::extract
