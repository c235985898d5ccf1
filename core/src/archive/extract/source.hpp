// The one small interface every extraction source offers, the way each archive format registers
// the same few functions and keeps the rest inside its own file: which detected formats it
// takes, and one whole extraction. Everything a source writes goes through the sink; everything
// that leaves staging goes through extract_finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "kesra/archive_format.hpp"
#include "kesra/extract.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "archive/extract/candidates.hpp"
#include "archive/extract/placing.hpp"
#include "util/fd.hpp"

namespace kesra::extract {

// One extraction as a source sees it. The destination folder exists.
struct SourceCall {
    Ledger& ledger;
    ExtractOptions& options; // the source wipes the typed password before it returns
    const std::filesystem::path& destination;
    JobReporter& reporter;
    const CancelFlag& cancel;
    ArchiveFormat format; // as detected; unknown for a file that merely ends like the format
    const OverlayFinder& overlay;
};

struct ExtractSource {
    std::string_view name;
    bool (*takes)(ArchiveFormat format);
    Result<ExtractReport> (*extract)(SourceCall& call);
};

// The sources built into the core.
extern const ExtractSource kZipSource;
extern const ExtractSource kSevenZipSource;
extern const ExtractSource kRarSource;
extern const ExtractSource kCabMsiSource;
extern const ExtractSource kStreamSource;
extern const ExtractSource kExternalSource;

std::span<const ExtractSource* const> extract_sources();

// The call's archive file, open for reading, and where its archive data starts: 0, or for the
// self-extractor format `sfx` the data appended to its executable, which must begin with `signature`.
struct OpenedArchive {
    util::UniqueFd fd;
    std::uint64_t start = 0;
    std::uint64_t file_size = 0;
};
Result<OpenedArchive> open_archive_data(const SourceCall& call, ArchiveFormat sfx,
                                        std::span<const std::uint8_t> signature);

// Runs a source's whole extraction: an exception from a reader becomes CORRUPT_ARCHIVE (damaged)
// with its text, and the typed password is wiped on every way out.
Result<ExtractReport> extract_guarded(SourceCall& call, Result<ExtractReport> (*body)(SourceCall&));

// The password loop of a source whose archive checks its password as it opens (7z, RAR): each
// ledger candidate in turn, then the typed password, then one attempt without any; a wrong or
// missing password moves on to the next, any other answer is the answer.
Result<ExtractReport> extract_with_candidates(SourceCall& call,
                                              const std::function<Result<ExtractReport>(const Candidate*)>& attempt);

// The facts of an archive of that loop, read with `candidate` (none: without a password) and its
// checksums checked: an encrypted one names the ledger's record that opened it.
SourceFacts candidate_facts(const SourceCall& call, bool encrypted, const Candidate* candidate);

} // namespace kesra::extract
