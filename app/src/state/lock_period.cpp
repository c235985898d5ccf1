/*
 * Remembers a recent verification in two independent parts: a period that grace_start sets and
 * grace_end clears, and a window that change_window_open sets and the next change_window_take uses
 * up. All times come from the caller's clock.
 */
#include "state/lock_period.hpp"

namespace kesra::app {

void LockPeriod::grace_start(const Clock& clock, std::int64_t grace_secs) {
    if (grace_secs == -1) {
        const std::lock_guard lock(grace_mutex_);
        state_ = State::until_quit;
        return;
    }
    // Grace lengths come capped at one day, so the sum cannot overflow.
    const auto length = grace_secs <= 0 ? kShortest : std::chrono::seconds(grace_secs);
    const auto deadline = clock.monotonic_now() + length;
    const std::lock_guard lock(grace_mutex_);
    // deadline_ counts only in this state; the others leave an old value there unread.
    state_ = State::until;
    deadline_ = deadline;
}

bool LockPeriod::grace_active(const Clock& clock) const {
    const std::lock_guard lock(grace_mutex_);
    switch (state_) {
    case State::locked: return false;
    case State::until_quit: return true;
    case State::until: return clock.monotonic_now() < deadline_;
    }
    return false;
}

void LockPeriod::grace_end() {
    {
        const std::lock_guard lock(grace_mutex_);
        state_ = State::locked;
    }
    const std::lock_guard lock(window_mutex_);
    window_.reset();
}

void LockPeriod::change_window_open(const Clock& clock) {
    const auto deadline = clock.monotonic_now() + kChangeWindow;
    const std::lock_guard lock(window_mutex_);
    window_ = deadline;
}

bool LockPeriod::change_window_take(const Clock& clock) {
    const std::lock_guard lock(window_mutex_);
    // Copied out before the reset, so even a take that comes too late uses the window up: opened
    // at 0 s, it still succeeds at 119 s and fails at 120 s.
    const auto deadline = window_;
    window_.reset();
    return deadline && clock.monotonic_now() < *deadline;
}

} // namespace kesra::app
