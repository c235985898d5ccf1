// The capture guard: which windows show a revealed password right now, counted per window label,
// each forgotten 600 s after its latest reveal at the latest. Armed after a reveal when the
// effective settings ask for it, released by the page when it masks the password again. On this
// system it only keeps the registry: it changes no window and calls no window-system function.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/settings.hpp"
#include "state/clock.hpp"

namespace kesra::app {

struct CaptureEntry {
    std::uint32_t count = 0;                     // reveals armed and not yet released
    std::chrono::steady_clock::time_point until; // the latest reveal's deadline
    bool operator==(const CaptureEntry&) const = default;
};

class CaptureGuard {
public:
    static constexpr std::chrono::seconds kLifetime{600};

    // Sleeps for the duration on the monotonic clock, on the timer's thread.
    using Sleeper = std::function<void(std::chrono::steady_clock::duration)>;
    // Runs the timer's body on a thread of its own that nobody joins; false when none could start.
    using Starter = std::function<bool(std::function<void()>)>;

    // The system's clock, sleep and detached threads.
    CaptureGuard();
    CaptureGuard(std::shared_ptr<const Clock> clock, Sleeper sleeper, Starter starter);

    // One more reveal in the window, when `effective` asks for the guard: its count goes up, its
    // deadline moves to now + 600 s and a timer starts for it. A timer that cannot start takes
    // its arming back. Reports nothing.
    void arm(const Settings& effective, std::string_view label);
    // One reveal masked again: the entry goes at a count of 1 or less, else its count goes down.
    // Does not look at the setting, so an entry armed while it was on is still counted down.
    void release(std::string_view label);

    std::optional<CaptureEntry> entry(std::string_view label) const;
    std::size_t size() const;

private:
    // Wakes after the lifetime and removes the window's entry when its deadline has come.
    void timer(const std::string& label);
    // Undoes one arming whose timer did not start.
    void take_back(std::string_view label, std::chrono::steady_clock::time_point deadline,
                   std::optional<std::chrono::steady_clock::time_point> before);

    std::shared_ptr<const Clock> clock_;
    Sleeper sleeper_;
    Starter starter_;

    mutable std::mutex mutex_;
    std::map<std::string, CaptureEntry, std::less<>> entries_;
};

// The process's guard: made on first use, never dropped (timers may wake until the end).
CaptureGuard& capture_guard();

// Arms the process's guard for the window after a successful reveal.
void capture_guard_arm(const Settings& effective, std::string_view label);

} // namespace kesra::app
