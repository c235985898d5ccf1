/*
 * Decides whether an automatic backup runs right after a ledger change or is put off until a batch
 * ends. A per-thread mode carries that state: a step either backs up at once or marks the batch as
 * owing one. The caller keeps the value returned by the batch begin and hands it to the matching
 * end, which restores it and settles the debt.
 */
#include "kesra/auto_backup.hpp"

#include "kesra/ledger_snapshot.hpp"

namespace kesra {

namespace {

thread_local AutoBackupMode t_auto_backup_mode = AutoBackupMode::immediate;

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

// The earlier mode must be back before the step runs, or the step would only mark the debt again.
// In a nested batch found is deferred, so the step passes the debt to the outer batch.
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
    auto_backup_step(ledger);
}

} // namespace kesra
