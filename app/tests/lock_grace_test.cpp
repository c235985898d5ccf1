// The unlocked period and the change window on a clock the test moves: lengths, the deadline
// itself, until quit, replacement, ending, and the one-shot window.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/lock_period.hpp"
#include "support/command_rig.hpp"

namespace kesra::app {
namespace {

using std::chrono::seconds;
using test::ManualClock;

// A step of a case: something done to the period, then whether it is active and, when asked,
// what a take of the window answers.
struct Step {
    // Streamed into a failed expectation, so the report names the step as well as the case.
    std::string what;
    std::function<void(LockPeriod&, ManualClock&)> act;
    // What grace_active must answer right after act has run.
    bool active;
};

// The lambda takes secs by value because the step runs long after this call has returned.
Step start(std::int64_t secs, bool active = true) {
    return {"start " + std::to_string(secs), [secs](LockPeriod& p, ManualClock& c) { p.grace_start(c, secs); },
            active};
}
// Moves only the clock and leaves the period alone, so a change in the answer can come only from
// the time.
Step wait(seconds by, bool active) {
    return {"wait " + std::to_string(by.count()) + " s", [by](LockPeriod&, ManualClock& c) { c.advance(by); }, active};
}
Step end() {
    return {"end", [](LockPeriod& p, ManualClock&) { p.grace_end(); }, false};
}

TEST(LockGrace, PeriodsByLength) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // Steps of one case share a clock and a period, so their times add up. With start(300), 299 s
    // is still active and one more second reaches the deadline, which already counts as over. In
    // the replacement case 3600 s starts at 0 and start(0) comes at 100, so the new deadline is
    // 110 and the old 3600 no longer matters.
    const std::vector<Case> cases = {
        {"nothing at start", {wait(seconds(0), false)}},
        {"0 is ten seconds", {start(0), wait(seconds(9), true), wait(seconds(1), false)}},
        {"-7 is ten seconds too", {start(-7), wait(seconds(9), true), wait(seconds(1), false)}},
        {"300 ends at its deadline", {start(300), wait(seconds(299), true), wait(seconds(1), false)}},
        {"-1 until the end", {start(-1), wait(seconds(86400 * 30), true), end(), wait(seconds(0), false)}},
        {"60 after -1 shortens", {start(-1), start(60), wait(seconds(60), false)}},
        {"a new start replaces a longer one", {start(3600), wait(seconds(100), true), start(0), wait(seconds(10), false)}},
        {"a passed deadline stays locked", {start(60), wait(seconds(61), false), wait(seconds(3600), false)}},
        {"ending twice is ending once", {start(900), end(), end(), wait(seconds(0), false), start(0)}},
        {"a start after an end", {start(60), end(), start(60), wait(seconds(59), true)}},
        {"the wall clock set back and forth",
         {start(60),
          {"wall back 5 h", [](LockPeriod&, ManualClock& c) { c.set_wall_by(-std::chrono::hours(5)); }, true},
          {"wall ahead 10 h", [](LockPeriod&, ManualClock& c) { c.set_wall_by(std::chrono::hours(10)); }, true},
          wait(seconds(60), false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        LockPeriod period;
        // A fresh period is locked before the first step of any case.
        EXPECT_FALSE(period.grace_active(clock));
        for (const auto& step : c.steps) {
            step.act(period, clock);
            EXPECT_EQ(period.grace_active(clock), step.active) << step.what;
        }
    }
}

// The blocks share one clock that runs on, but each has its own period, and a window's life counts
// from its opening.
TEST(LockGrace, TheChangeWindowServesOneTakeWithinItsLife) {
    ManualClock clock;
    {
        LockPeriod period;
        EXPECT_FALSE(period.change_window_take(clock)) << "closed at start";
        period.change_window_open(clock);
        EXPECT_TRUE(period.change_window_take(clock));
        // No time has passed since the first take, so it is the take itself that closed the
        // window.
        EXPECT_FALSE(period.change_window_take(clock)) << "the second take";
    }
    {
        LockPeriod period;
        period.change_window_open(clock);
        // One second short of the 120 s life.
        clock.advance(seconds(119));
        EXPECT_TRUE(period.change_window_take(clock));
    }
    {
        LockPeriod period;
        period.change_window_open(clock);
        clock.advance(seconds(121));
        EXPECT_FALSE(period.change_window_take(clock));
        period.change_window_open(clock);
        clock.advance(seconds(120));
        // Exactly 120 s is already too late, as with the deadline of the period.
        EXPECT_FALSE(period.change_window_take(clock)) << "at the deadline";
    }
    {
        LockPeriod period;
        period.grace_start(clock, -1);
        period.change_window_open(clock);
        // The clock has not moved since the opening, so only the end of the period can have closed
        // the window.
        period.grace_end();
        EXPECT_FALSE(period.change_window_take(clock));
        EXPECT_FALSE(period.grace_active(clock));
    }
    {
        // Opening again replaces the window: it lives 120 s from the last opening.
        LockPeriod period;
        period.change_window_open(clock);
        clock.advance(seconds(100));
        period.change_window_open(clock);
        clock.advance(seconds(100));
        // This is 200 s after the first opening but only 100 s after the second.
        EXPECT_TRUE(period.change_window_take(clock));
    }
}

} // namespace
} // namespace kesra::app
