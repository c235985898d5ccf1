#include "kesra/compress_job.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kesra/compress_build.hpp"
#include "kesra/error.hpp"
#include "kesra/ledger_records.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/space_claim.hpp"

namespace kesra {

namespace {

thread_local AutoBackupMode t_auto_backup_mode = AutoBackupMode::immediate;

// The first rule the request breaks, if any.
const char* policy_refusal(const MachinePolicy& policy, const CompressOptions& options) {
    if (const auto* generate = std::get_if<GeneratePassword>(&options.password)) {
        if (policy.password_mode == PasswordMode::manual)
            return "PasswordMode";
        if (policy.min_password_length && generate->options.length < *policy.min_password_length)
            return "MinPasswordLength";
    } else if (std::holds_alternative<ManualPassword>(options.password)) {
        if (policy.password_mode == PasswordMode::random)
            return "PasswordMode";
    } else {
        if (policy.disallow_no_password)
            return "DisallowNoPassword";
        if (policy.password_mode)
            return "PasswordMode";
    }
    if (policy.always_verify && !options.verify)
        return "AlwaysVerify";
    if (policy.disable_purge && options.purge)
        return "DisablePurge";
    return nullptr;
}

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

} // namespace

AutoBackupMode auto_backup_mode() {
    return t_auto_backup_mode;
}

void auto_backup_step(Ledger& ledger, const MachinePolicy& policy) {
    if (t_auto_backup_mode == AutoBackupMode::immediate) {
        [[maybe_unused]] const auto dropped = backup_auto_after_change(ledger, policy);
    } else {
        t_auto_backup_mode = AutoBackupMode::deferred_owed;
    }
}

void auto_backup_step(Ledger& ledger) {
    if (t_auto_backup_mode == AutoBackupMode::immediate) {
        [[maybe_unused]] const auto dropped = backup_auto_after_change(ledger);
    } else {
        t_auto_backup_mode = AutoBackupMode::deferred_owed;
    }
}

AutoBackupMode auto_backup_batch_begin() {
    const AutoBackupMode found = t_auto_backup_mode;
    t_auto_backup_mode = AutoBackupMode::deferred;
    return found;
}

void auto_backup_batch_end(Ledger& ledger, AutoBackupMode found, const MachinePolicy& policy) {
    const bool owed = t_auto_backup_mode == AutoBackupMode::deferred_owed;
    t_auto_backup_mode = found;
    if (owed)
        auto_backup_step(ledger, policy);
}

void auto_backup_batch_end(Ledger& ledger, AutoBackupMode found) {
    // The policy is read only when a snapshot is owed.
    if (t_auto_backup_mode != AutoBackupMode::deferred_owed) {
        t_auto_backup_mode = found;
        return;
    }
    auto_backup_batch_end(ledger, found, policy_load_system());
}

void backup_auto_request(Ledger& ledger) {
    if (t_auto_backup_mode == AutoBackupMode::immediate) {
        [[maybe_unused]] const auto dropped = backup_auto_after_change(ledger);
    } else {
        t_auto_backup_mode = AutoBackupMode::deferred_owed;
    }
}

std::string purge_summary(const PurgeReport& report) {
    if (!report.reason)
        return "moved " + std::to_string(report.trashed.size()) + " item(s) to the Recycle Bin";
    return "stopped (" + report.reason->code + "): " + std::to_string(report.trashed.size()) + " moved, " +
           std::to_string(report.kept.size()) + " kept";
}

Result<CompressReport> compress_run(LedgerContext& context, CompressOptions&& options, const InputSource& input,
                                    JobReporter& reporter, const CancelFlag& cancel, const MachinePolicy& policy) {
    // The job owns the request: its password is wiped when the job returns, whichever way.
    CompressOptions request = std::move(options);

    if (const char* rule = policy_refusal(policy, request))
        return CoreError::policy_denied(rule);

    const SpaceClaimScope claim_scope;
    Ledger& ledger = context.ledger;

    auto built = compress_build_zip(ledger, request, input, reporter, cancel);
    auto_backup_step(ledger, policy);
    KESRA_TRY_ASSIGN(outcome, std::move(built));
    if (!request.purge)
        return std::move(outcome.report);

    // A context without a Trash of its own uses the user's home Trash.
    FreedesktopTrash home_trash;
    RecycleBin& bin = context.recycle_bin ? *context.recycle_bin : home_trash;
    const PurgeSnapshot snapshot = [&ledger, &policy]() { return backup_before_purge(ledger, policy); };
    const std::vector<EntryDigest> digests(outcome.digests.begin(), outcome.digests.end());
    PurgeReport purged = purge_originals(input, digests, bin, snapshot, reporter, cancel);

    KESRA_TRY(record_purge(ledger, outcome.report.id, purged));
    auto_backup_step(ledger, policy);

    CompressReport report = std::move(outcome.report);
    report.purge = std::move(purged);
    return report;
}

Result<CompressReport> compress_run(LedgerContext& context, CompressOptions&& options, const InputSource& input,
                                    JobReporter& reporter, const CancelFlag& cancel) {
    return compress_run(context, std::move(options), input, reporter, cancel, policy_load_system());
}

} // namespace kesra
