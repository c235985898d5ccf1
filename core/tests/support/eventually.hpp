// Polls a condition until it holds or a deadline in seconds passes: on a loaded machine a count of
// tries says nothing about how long was waited.
#pragma once

#include <chrono>
#include <thread>

namespace kesra::test {

inline constexpr std::chrono::seconds kDeadline{20};

template <class Condition>
bool eventually(Condition&& holds, std::chrono::steady_clock::duration within = kDeadline,
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (holds())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
}

} // namespace kesra::test
