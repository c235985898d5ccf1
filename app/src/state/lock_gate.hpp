// The app lock in front of the ledger, in the desktop program: the unlocked period and the change
// window of this process (on the state's clock), and the gate that commands pass before they read
// or change what the lock guards.
#pragma once

#include <cstdint>

#include "kesra/ledger_context.hpp"
#include "kesra/result.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// The unlocked period after a proof: -1 until quit, 0 or below 10 s, else that many seconds.
void lock_grace_start(AppState& state, std::int64_t grace_secs);
bool lock_grace_active(const AppState& state);
// Ends the period and closes the change window; what the session watchers do.
void lock_grace_end(AppState& state);

// The one-shot permission to change the lock itself, for 120 s after a proof for a change.
void lock_change_window_open(AppState& state);
bool lock_change_window_take(AppState& state);

// Passes while the lock is off, or while it is on with a usable method and the unlocked period
// runs; LEDGER_LOCKED, or the status's read error, otherwise. The lock's stored state is read
// through the state's LockGateCache; the unlocked period is looked at every call.
Status lock_require_unlocked(const AppState& state, LedgerContext& ledger);
// The same on `ledger`'s connection, which the caller holds: a command that reads right after the
// gate passes both in one read transaction, so that the gate decides on what it then reads. `slot`
// is lock_gate_slot's answer, taken before the connection (the slot's lock is never taken under
// a connection's).
LedgerHandle lock_gate_slot(const AppState& state);
Status lock_require_unlocked_held(const AppState& state, LedgerContext& ledger, const LedgerHandle& slot,
                                  SqlConnection& conn);

} // namespace kesra::app
