// The clocks the desktop program reads: a monotonic one for delays and lifetimes and the wall
// clock for what is shown or stored. AppState holds one; tests put one they move by hand.
#pragma once

#include <chrono>
#include <memory>

namespace kesra::app {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

// The system's clocks.
std::shared_ptr<const Clock> system_clock();

} // namespace kesra::app
