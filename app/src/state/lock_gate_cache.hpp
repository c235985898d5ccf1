// What the lock gate keeps of the lock's stored state between commands, so that a command does not
// pay for reading it again when nothing could have changed it: the lock's meta rows, kept while the
// database reports no change (its own writes and other connections' commits alike), and the
// marker in the secret store (a D-Bus call), read only while the ledger itself has no method and
// kept for a second at most, since only another program sharing the keyring changes it without
// touching the ledger. The machine policy is read every time (one small file).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kesra/ledger_context.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/result.hpp"
#include "state/clock.hpp"

namespace kesra::app {

class LockGateCache {
public:
    static constexpr std::chrono::seconds kMarkerLife{1};

    // The lock's status of `ledger` for the gate, read under its connection's mutex: `on` and
    // `needs_method` are exact; the counters may lack the marker's share. `current` is the slot's
    // ledger when `ledger` is it (only that one is kept), else null: then everything is read afresh.
    Result<LockStatus> status(LedgerContext& ledger, const std::shared_ptr<LedgerContext>& current, const Clock& clock);
    // The same on `ledger`'s connection, which the caller holds (and may have inside a read
    // transaction: then the status is that transaction's state).
    Result<LockStatus> status_held(LedgerContext& ledger, SqlConnection& conn,
                                   const std::shared_ptr<LedgerContext>& current, const Clock& clock);

private:
    std::mutex mutex_;
    std::weak_ptr<LedgerContext> ledger_;
    const SecretStore* store_ = nullptr;
    // The database's change counter for other connections' commits and this connection's own
    // count of changed rows when the meta rows were read.
    std::int64_t data_version_ = 0;
    std::int64_t own_changes_ = 0;
    LockMeta meta_;
    std::optional<Marker> marker_;
    std::optional<std::chrono::steady_clock::time_point> marker_read_at_;
};

} // namespace kesra::app
