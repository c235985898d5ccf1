/*
 * Answers both clock readings straight from the standard library, through one shared object
 * without state.
 */
#include "state/clock.hpp"

namespace kesra::app {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

} // namespace

std::shared_ptr<const Clock> system_clock() {
    // Made on the first call; C++ lets concurrent first callers wait for it.
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

} // namespace kesra::app
