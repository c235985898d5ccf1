#include "state/lock_gate.hpp"

#include "kesra/ledger_lock.hpp"

namespace kesra::app {
namespace {

const Clock& clock_of(const AppState& state) {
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

Status lock_require_unlocked(const AppState& state, LedgerContext& ledger) {
    const auto slot = ledger_handle(state);
    const auto* current = std::get_if<LedgerHandle>(&slot);
    KESRA_TRY_ASSIGN(status, state.lock_gate_cache.status(ledger, current ? *current : nullptr, clock_of(state)));
    if (!status.on)
        return {};
    if (!status.needs_method && lock_grace_active(state))
        return {};
    return CoreError::ledger_locked();
}

} // namespace kesra::app
