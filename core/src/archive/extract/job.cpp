// The extract job: the destination rule, the dispatch by detected format and the recording rule.
#include "kesra/extract.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/extract/source.hpp"
#include "kesra/archive_kind.hpp"
#include "kesra/extraction_record.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/space_claim.hpp"
#include "kesra/utf8.hpp"
#include "util/enum_names.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace {

constexpr std::array<std::string_view, 4> kLedgerSources{"ledger_by_stamp", "ledger_by_fingerprint", "ledger_search",
                                                         "manual"};
constexpr std::array<std::string_view, 4> kIntegrity{"authenticated", "checksum", "none", "external"};
constexpr std::array<std::string_view, 3> kTools{"seven_zip", "un_rar", "inno_unp"};

} // namespace

std::string_view ledger_source_name(LedgerSource source) { return detail::enum_name(kLedgerSources, source); }
std::string_view integrity_name(Integrity integrity) { return detail::enum_name(kIntegrity, integrity); }
std::string_view external_tool_name(ExternalToolId tool) { return detail::enum_name(kTools, tool); }

// A trailing slash leaves a path without a file name: "out/new/" becomes "out/new", while "/" has
// no relative part and stays as it is.
std::filesystem::path extract_folder_named(std::filesystem::path dest) {
    if (!dest.has_filename() && dest.has_relative_path())
        return dest.parent_path();
    return dest;
}

// The folder that must already exist depends on the request. With `flat` the items go straight
// into `dest`, so `dest` itself is tested; otherwise `dest` names what is to be made, and for
// "out/new" the test is on "out".
Result<std::filesystem::path> extract_destination_folder(const ExtractOptions& options) {
    std::filesystem::path folder;
    if (!options.dest)
        folder = options.archive.parent_path();
    else if (options.flat)
        folder = *options.dest;
    else
        folder = options.dest->parent_path();
    // The parent of a bare name such as "a.zip" is empty, which `stat` would refuse, so it becomes
    // the current folder.
    if (folder.empty())
        folder = ".";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return CoreError::invalid_argument(
            fmt::format("destination folder does not exist: {}", utf8_lossy(folder.native())));
    return folder;
}

std::optional<SecretString> extract_apply_recording(Ledger& ledger, ExtractReport& report,
                                                    const ExtractOptions& options) {
    if (report.matched != LedgerSource::manual && report.encrypted && report.record_id) {
        auto guard = ledger.lock();
        (void)ledger_mark_used(guard.conn(), *report.record_id); // failures are ignored
    }
    std::optional<SecretString> chosen;
    const bool typed = report.matched == LedgerSource::manual;
    if (report.matched == LedgerSource::ledger_search && report.record_id) {
        chosen = ledger_password_by_id_locked(ledger, *report.record_id);
        if (!chosen)
            return std::nullopt;
        // Keeps the id of the record the password was found in, because the `always` case below
        // may overwrite `record_id` with the id that recording returns.
        report.ledger_source = report.record_id;
    } else if (typed && report.encrypted && options.password && !options.password->view().empty()) {
        // A typed password counts only when the archive was encrypted and the password is not
        // empty; one typed for an unencrypted archive is not recorded.
        chosen = options.password->clone();
    } else {
        return std::nullopt;
    }
    switch (options.save_password) {
    case PasswordSaveMode::always:
        if (auto id = ledger_record_extraction(ledger, options.archive, report, *chosen); id.ok())
            report.record_id = *id;
        return std::nullopt;
    case PasswordSaveMode::ask:
        report.save_pending = true;
        if (typed)
            report.record_id.reset();
        return chosen;
    case PasswordSaveMode::never:
        if (typed)
            report.record_id.reset();
        return std::nullopt;
    }
    return std::nullopt;
}

Result<ExtractReport> extract_run(Ledger& ledger, ExtractOptions&& request, ArchiveFormat detected,
                                  const OverlayFinder& overlay, JobReporter& reporter, const CancelFlag& cancel) {
    ExtractOptions options = std::move(request);
    // Must come before the destination check: with "out/new/" unchanged, `parent_path` would give
    // "out/new" and the check would demand the very folder that is to be made.
    if (options.dest)
        options.dest = extract_folder_named(std::move(*options.dest));
    // The source takes the typed password into its candidates; the recording rule needs it after.
    std::optional<SecretString> typed;
    if (options.password)
        typed = options.password->clone();
    // Called by hand before each return below, so a new early return needs it too.
    auto wipe = [&] {
        options.password.reset();
        typed.reset();
    };
    auto folder = extract_destination_folder(options);
    if (!folder.ok()) {
        wipe();
        return std::move(folder).error();
    }
    // An unknown format is not refused at once: a ZIP with other data in front can still be told
    // by the end-of-central-directory record at its tail. When that is found, `detected` stays
    // unknown and the sources below are asked with that value.
    if (detected == ArchiveFormat::unknown) {
        util::UniqueFd fd(::open(options.archive.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            wipe();
            return CoreError::io_errno(errno);
        }
        auto has = zip_tail_has_eocd(fd.get());
        if (!has.ok() || !*has) {
            wipe();
            return has.ok() ? archive_kind_text() : std::move(has).error();
        }
    }
    const extract::ExtractSource* source = nullptr;
    // There is no break, so of two sources that take the format the later one in the list is used.
    for (const extract::ExtractSource* s : extract::extract_sources())
        if (s->takes(detected))
            source = s;
    if (!source) {
        wipe();
        return CoreError::unsupported_format(detected);
    }
    SpaceClaimScope claim;
    reporter.set_phase(JobPhase::extract);
    extract::SourceCall call{ledger, options, *folder, reporter, cancel, detected, overlay};
    auto report = source->extract(call);
    if (report.ok()) {
        // The source may have emptied the password, so the copy goes back for the recording rule.
        // A moved-from optional still counts as holding a value, hence the reset.
        options.password = std::move(typed);
        typed.reset();
        // The desktop keeps a password that waits for the user; this entry has no one to ask.
        (void)extract_apply_recording(ledger, *report, options);
    }
    wipe();
    return report;
}

} // namespace kesra
