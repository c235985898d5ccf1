#include "state/lock_gate_cache.hpp"

#include <sqlite3.h>

#include "kesra/policy.hpp"

namespace kesra::app {
namespace {

// Together these move whenever anything, the lock's rows included, was written.
struct Stamp {
    std::int64_t data_version;
    std::int64_t own_changes;
};

Result<Stamp> stamp_of(SqlConnection& conn) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept("PRAGMA data_version"));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return CoreError::db("the database's change counter cannot be read");
    return Stamp{stmt.column_int64(0), sqlite3_total_changes64(conn.handle())};
}

} // namespace

Result<LockStatus> LockGateCache::status(LedgerContext& ledger, const std::shared_ptr<LedgerContext>& current,
                                         const Clock& clock) {
    LedgerGuard guard = ledger.ledger.lock();
    return status_held(ledger, guard.conn(), current, clock);
}

Result<LockStatus> LockGateCache::status_held(LedgerContext& ledger, SqlConnection& conn,
                                              const std::shared_ptr<LedgerContext>& current, const Clock& clock) {
    if (!ledger.store)
        return CoreError::invalid_argument("no secret store");
    const LockPolicy policy = lock_policy_from(policy_load_system());
    // A ledger out of its slot (being replaced) is read as it stands.
    if (current.get() != &ledger)
        return lock_status_compute(conn, *ledger.store, policy);

    KESRA_TRY_ASSIGN(stamp, stamp_of(conn));
    const std::lock_guard lock(mutex_);
    if (ledger_.lock() != current || store_ != ledger.store.get() || data_version_ != stamp.data_version ||
        own_changes_ != stamp.own_changes) {
        ledger_.reset(); // nothing is kept until the read succeeded
        marker_read_at_.reset();
        KESRA_TRY_ASSIGN(meta, lock_meta_load(conn));
        meta_ = std::move(meta);
        // Only whether a passcode is set counts here; its hash is not kept.
        if (meta_.passcode)
            meta_.passcode.emplace();
        ledger_ = current;
        store_ = ledger.store.get();
        data_version_ = stamp.data_version;
        own_changes_ = stamp.own_changes;
    }
    // With a method (or one not known) in the ledger the lock is on whatever the marker says, and
    // the marker's counters do not decide the gate: it is not read.
    if (meta_.method != LockMethod::none)
        return lock_status_from(meta_, std::nullopt, policy);
    const auto now = clock.monotonic_now();
    if (!marker_read_at_ || now < *marker_read_at_ || now - *marker_read_at_ >= kMarkerLife) {
        marker_read_at_.reset();
        KESRA_TRY_ASSIGN(marker, lock_marker_read(*ledger.store));
        marker_ = marker;
        marker_read_at_ = now;
    }
    return lock_status_from(meta_, marker_, policy);
}

} // namespace kesra::app
