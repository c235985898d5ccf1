/*
 * Keeps a count and a deadline per window label, with one mutex over the map of both. An arming
 * first writes the entry and then starts a timer thread; the entry shrinks or goes through a
 * release, through a timer that finds the deadline reached, or through the undoing of an arming
 * whose timer did not start. A release cancels no timer, so a woken timer looks its label up
 * afresh and judges whatever entry it finds there.
 */
#include "capture_guard/capture_guard.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace kesra::app {
namespace {

void sleep_monotonic(std::chrono::steady_clock::duration d) {
    // sleep_until on the steady clock resumes after a signal until the time has come.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + d);
}

bool start_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

CaptureGuard::CaptureGuard() : CaptureGuard(system_clock(), sleep_monotonic, start_detached) {}

CaptureGuard::CaptureGuard(std::shared_ptr<const Clock> clock, Sleeper sleeper, Starter starter)
    : clock_(std::move(clock)), sleeper_(std::move(sleeper)), starter_(std::move(starter)) {}

void CaptureGuard::arm(const Settings& effective, std::string_view label) {
    if (!effective.reveal_hide_from_capture)
        return;
    const auto deadline = clock_->monotonic_now() + kLifetime;
    std::optional<std::chrono::steady_clock::time_point> before;
    {
        const std::lock_guard lock(mutex_);
        auto it = entries_.find(label);
        if (it == entries_.end())
            it = entries_.emplace(std::string(label), CaptureEntry{}).first;
        else
            before = it->second.until;
        ++it->second.count;
        it->second.until = deadline;
    }
    // Called with mutex_ free, since a starter that ran the body at once would otherwise lock it
    // twice. The lambda owns a copy of the label, as the caller's view may be gone when the timer
    // wakes; it also holds this, so the guard has to outlive its timers.
    if (!starter_([this, name = std::string(label)] { timer(name); }))
        take_back(label, deadline, before);
}

void CaptureGuard::take_back(std::string_view label, std::chrono::steady_clock::time_point deadline,
                             std::optional<std::chrono::steady_clock::time_point> before) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(label);
    if (it == entries_.end())
        return; // released or timed out meanwhile
    if (it->second.count <= 1) {
        entries_.erase(it);
        return;
    }
    --it->second.count;
    // The earlier deadline again, so that its timer can still remove the entry; unless a later
    // arming has moved it since.
    if (before && it->second.until == deadline)
        it->second.until = *before;
}

void CaptureGuard::timer(const std::string& label) {
    sleeper_(kLifetime);
    const auto now = clock_->monotonic_now();
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(label);
    // Reveals at 0 s and 100 s leave a count of 2 and a deadline of 700 s. The first timer wakes
    // at 600 s and leaves the entry alone; the second wakes at 700 s and removes it whole,
    // whatever its count.
    if (it != entries_.end() && now >= it->second.until)
        entries_.erase(it);
}

void CaptureGuard::release(std::string_view label) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(label);
    if (it == entries_.end())
        return;
    if (it->second.count <= 1)
        entries_.erase(it);
    else
        --it->second.count;
}

std::optional<CaptureEntry> CaptureGuard::entry(std::string_view label) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(label);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

std::size_t CaptureGuard::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

CaptureGuard& capture_guard() {
    static CaptureGuard* guard = new CaptureGuard();
    return *guard;
}

void capture_guard_arm(const Settings& effective, std::string_view label) {
    capture_guard().arm(effective, label);
}

} // namespace kesra::app
