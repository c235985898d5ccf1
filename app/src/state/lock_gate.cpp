/*
 * Decides whether a command may use the ledger, from the lock's stored state and this process's
 * unlocked period. Both gate functions get the status through lock_gate_cache and hand it to the
 * same verdict; they differ in whether the caller already holds the connection. The period and
 * window functions pass the state's clock on to lock_period.
 */
#include "state/lock_gate.hpp"

#include "kesra/ledger_lock.hpp"

namespace kesra::app {
namespace {

const Clock& clock_of(const AppState& state) {
    // Static, so the returned reference outlives the call when the state has no clock.
    static const auto system = system_clock();
    return state.clock ? *state.clock : *system;
}

} // namespace

void lock_grace_start(AppState& state, std::int64_t grace_secs) {
    state.lock_period.grace_start(clock_of(state), grace_secs);
}

bool lock_grace_active(const AppState& state) { return state.lock_period.grace_active(clock_of(state)); }

void lock_grace_end(AppState& state) { state.lock_period.grace_end(); }

void lock_change_window_open(AppState& state) { state.lock_period.change_window_open(clock_of(state)); }

bool lock_change_window_take(AppState& state) { return state.lock_period.change_window_take(clock_of(state)); }

namespace {

Status gate_verdict(const AppState& state, const LockStatus& status) {
    if (!status.on)
        return {};
    // A lock that is on but needs a method refuses even while the unlocked period runs.
    if (!status.needs_method && lock_grace_active(state))
        return {};
    return CoreError::ledger_locked();
}

} // namespace

LedgerHandle lock_gate_slot(const AppState& state) {
    auto slot = ledger_handle(state);
    auto* current = std::get_if<LedgerHandle>(&slot);
    // Moves from the local copy, so the state's slot keeps its handle; null means no ledger is
    // open.
    return current ? std::move(*current) : nullptr;
}

Status lock_require_unlocked(const AppState& state, LedgerContext& ledger) {
    KESRA_TRY_ASSIGN(status, state.lock_gate_cache.status(ledger, lock_gate_slot(state), clock_of(state)));
    return gate_verdict(state, status);
}

Status lock_require_unlocked_held(const AppState& state, LedgerContext& ledger, const LedgerHandle& slot,
                                  SqlConnection& conn) {
    KESRA_TRY_ASSIGN(status, state.lock_gate_cache.status_held(ledger, conn, slot, clock_of(state)));
    return gate_verdict(state, status);
}

} // namespace kesra::app
