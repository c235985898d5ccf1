/*
 * Runs one compress job: policy checks, the build, a backup step and, on request, the purge of the
 * originals. The purge starts only after a build that succeeded, and works from the digests that
 * build returned. Its result goes into the ledger before the job reports success or failure. The
 * shorter overload does the same under the system's policy.
 */
#include "kesra/compress_job.hpp"

#include <string>
#include <utility>
#include <vector>

#include "kesra/auto_backup.hpp"
#include "kesra/compress_build.hpp"
#include "kesra/error.hpp"
#include "kesra/job_steps.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/space_claim.hpp"

namespace kesra {

namespace {

// The purge time and the event share one transaction, so neither is stored without the other. The
// time is set only when the report is done; a purge that stopped early leaves just the event. The
// guard holds the ledger until the transaction has ended.
Status record_purge(Ledger& ledger, const Uuid& id, const PurgeReport& report) {
    const std::string summary = purge_summary(report);
    LedgerGuard guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    return conn.transaction([&]() -> Status {
        if (report.done)
            KESRA_TRY(ledger_set_purged_at(conn, id));
        return ledger_insert_event(conn, id, EventKind::purge, summary);
    });
}

// The folder the archive goes into.
std::filesystem::path output_folder(const OutputPlace& place) {
    // "out.zip" has no parent path and gives ".", while "/tmp/out.zip" gives "/tmp".
    if (const auto* exact = std::get_if<OutputExact>(&place))
        return exact->path.has_parent_path() ? exact->path.parent_path() : std::filesystem::path(".");
    return std::get<OutputFolder>(place).folder;
}

} // namespace

std::string purge_summary(const PurgeReport& report) {
    if (!report.reason)
        return "moved " + std::to_string(report.trashed.size()) + " item(s) to the Trash";
    return "stopped (" + report.reason->code + "): " + std::to_string(report.trashed.size()) + " moved, " +
           std::to_string(report.kept.size()) + " kept";
}

Result<CompressReport> compress_run(LedgerContext& context, CompressOptions&& options, const InputSource& input,
                                    JobReporter& reporter, const CancelFlag& cancel, const MachinePolicy& policy) {
    // The job owns the request: its password is wiped when the job returns, whichever way.
    CompressOptions request = std::move(options);

    KESRA_TRY(job_policy_check(policy, request.password, request.verify, request.purge));
    // Checked before the build, so a refused purge costs no compression work.
    if (request.purge)
        KESRA_TRY(purge_output_folder_check(output_folder(request.output)));

    const SpaceClaimScope claim_scope;
    Ledger& ledger = context.ledger;

    auto built = compress_build_zip(ledger, request, input, reporter, cancel);
    // Runs before the build's result is looked at, so a failed build gets its backup step too.
    auto_backup_step(ledger, policy);
    KESRA_TRY_ASSIGN(outcome, std::move(built));
    if (!request.purge)
        return std::move(outcome.report);

    // A context without a Trash of its own uses the user's home Trash.
    FreedesktopTrash home_trash;
    RecycleBin& bin = context.recycle_bin ? *context.recycle_bin : home_trash;
    const PurgeSnapshot snapshot = [&ledger, &policy]() { return backup_before_purge(ledger, policy); };
    const std::vector<EntryDigest> digests(outcome.digests.begin(), outcome.digests.end());
    // Made before the purge, so that purge_output_touched can compare against the archive as it
    // was before anything moved.
    const OutputWatch archive(outcome.report.output);
    PurgeReport purged = purge_originals(input, digests, bin, snapshot, reporter, cancel, &archive);
    const std::optional<CoreError> touched = purge_output_touched(purged, archive);

    // Recorded before `touched` is returned: items may already have been moved, and the ledger
    // must say so even when the job ends in an error.
    KESRA_TRY(record_purge(ledger, outcome.report.id, purged));
    auto_backup_step(ledger, policy);
    if (touched)
        return *touched;

    CompressReport report = std::move(outcome.report);
    report.purge = std::move(purged);
    return report;
}

Result<CompressReport> compress_run(LedgerContext& context, CompressOptions&& options, const InputSource& input,
                                    JobReporter& reporter, const CancelFlag& cancel) {
    return compress_run(context, std::move(options), input, reporter, cancel, policy_load_system());
}

} // namespace kesra
