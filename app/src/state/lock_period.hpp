// The app lock's memory of a recent proof: the unlocked period after a verification, and the short
// one-shot change window that lets one command change the lock itself. Both live only in this
// process, on the monotonic clock, each behind its own mutex; neither mutex is held while the other
// is taken, so a session lock racing a verification is settled by whichever store comes last.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "state/clock.hpp"

namespace kesra::app {

class LockPeriod {
public:
    // The period for a grace length of 0 (and any other value below 0 but -1), and the window's life.
    static constexpr std::chrono::seconds kShortest{10};
    static constexpr std::chrono::seconds kChangeWindow{120};

    // -1: until quit or grace_end; 0 or below: 10 s; N: N s from now. Replaces any earlier period.
    void grace_start(const Clock& clock, std::int64_t grace_secs);
    // True until quit, or while the clock reads strictly earlier than the deadline.
    bool grace_active(const Clock& clock) const;
    // Ends the period, then closes the change window.
    void grace_end();

    void change_window_open(const Clock& clock);
    // Whether the window was open and has not run out; it is closed afterwards in every case.
    bool change_window_take(const Clock& clock);

private:
    enum class State : std::uint8_t { locked, until_quit, until };

    mutable std::mutex grace_mutex_;
    State state_ = State::locked;
    std::chrono::steady_clock::time_point deadline_{};

    std::mutex window_mutex_;
    std::optional<std::chrono::steady_clock::time_point> window_;
};

} // namespace kesra::app
