// The ledger's status summary. The settings are read before the ledger lock is taken; the count,
// the meta values and the folder listing then run under one hold, so they see one state.

#include <algorithm>
#include <utility>

#include "kesra/effective_settings.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/ledger_status.hpp"

namespace kesra {

Result<std::uint64_t> ledger_record_count(SqlConnection& conn) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT count(*) FROM records"));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return CoreError::db("record count returned no row");
    return static_cast<std::uint64_t>(std::max<std::int64_t>(stmt.column_int64(0), 0));
}

Result<KesraStatus> ledger_status_summary(Ledger& ledger, const MachinePolicy& policy) {
    KesraStatus status;
    status.data_dir = ledger.dir();
    // The administrator's folder wins over the user's; the effective settings already say so.
    status.auto_backup_dir =
        policy_apply(policy, settings_load_cached(ledger.dir(), ledger.settings_cache())).backup.auto_dir;
    status.ignored_folders = settings_ignored_folders(ledger.dir());

    LedgerGuard guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    KESRA_TRY_ASSIGN(count, ledger_record_count(conn));
    status.records = count;
    KESRA_TRY_ASSIGN(recovery, ledger_meta_get(conn, kMetaRecoveryKeyCreatedAt));
    KESRA_TRY_ASSIGN(backup_at, ledger_meta_get(conn, kMetaLastAutoBackupAt));
    KESRA_TRY_ASSIGN(backup_error, ledger_meta_get(conn, kMetaLastAutoBackupError));
    status.recovery_key_created_at = std::move(recovery);
    status.last_auto_backup_at = std::move(backup_at);
    status.last_auto_backup_error = std::move(backup_error);
    std::vector<std::filesystem::path> folders{ledger.dir() / kPurgeSnapshotFolder};
    if (status.auto_backup_dir)
        folders.insert(folders.begin(), *status.auto_backup_dir);
    for (const std::filesystem::path& folder : folders)
        for (std::filesystem::path& other : snapshots_of_other_ledgers(conn, folder))
            status.other_ledger_snapshots.push_back(std::move(other));
    // The names carry the time they were set aside, so the last is the newest.
    auto damaged = damaged_settings_list(ledger.dir());
    if (!damaged.empty())
        status.unreadable_settings = std::move(damaged.back());
    return status;
}

Result<KesraStatus> ledger_status_summary(Ledger& ledger) {
    return ledger_status_summary(ledger, policy_load_system());
}

} // namespace kesra
