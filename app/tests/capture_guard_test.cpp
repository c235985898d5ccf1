// The capture guard's registry on a clock the test moves: its timers do not run on threads of their
// own here but when the test lets them, so a timer's wake at 600 s is the test's step.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "capture_guard/capture_guard.hpp"
#include "kesra/effective_settings.hpp"
#include "support/command_rig.hpp"

namespace kesra::test {
namespace {

using app::capture_guard;
using app::capture_guard_arm;
using app::CaptureEntry;

using namespace std::chrono_literals;

class CaptureGuard : public ::testing::Test {
protected:
    CaptureGuard()
        : guard(
              clock, [this](std::chrono::steady_clock::duration d) { slept.push_back(d); },
              [this](std::function<void()> body) {
                  if (refuse_timers)
                      return false;
                  timers.push_back(std::move(body));
                  return true;
              }) {}

    static Settings guarded() {
        Settings s = settings_default();
        s.reveal_hide_from_capture = true;
        return s;
    }
    std::chrono::steady_clock::time_point at(std::chrono::seconds s) const { return start + s; }
    // Moves the clock to `s` after the start.
    void move_to(std::chrono::seconds s) { clock->advance(at(s) - clock->monotonic_now()); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    const std::chrono::steady_clock::time_point start = clock->monotonic_now();
    std::vector<std::chrono::steady_clock::duration> slept;
    std::vector<std::function<void()>> timers;
    bool refuse_timers = false;
    app::CaptureGuard guard;
};

TEST_F(CaptureGuard, CountsEachRevealAndForgetsTheWindowAtItsLastRelease) {
    guard.arm(guarded(), "main");
    EXPECT_EQ(guard.entry("main"), (CaptureEntry{1, at(600s)}));
    move_to(10s);
    guard.arm(guarded(), "main");
    EXPECT_EQ(guard.entry("main"), (CaptureEntry{2, at(610s)}));
    guard.release("main");
    // A release leaves the deadline as it was.
    EXPECT_EQ(guard.entry("main"), (CaptureEntry{1, at(610s)}));
    guard.release("main");
    EXPECT_EQ(guard.entry("main"), std::nullopt);
    guard.release("main");
    EXPECT_EQ(guard.size(), 0U);
    EXPECT_EQ(timers.size(), 2U);
}

TEST_F(CaptureGuard, KeepsWindowsApartByTheirExactLabel) {
    guard.arm(guarded(), "main");
    guard.arm(guarded(), "extract-1");
    guard.arm(guarded(), "extract-1");
    guard.release("Main");
    guard.release("main");
    EXPECT_EQ(guard.entry("main"), std::nullopt);
    EXPECT_EQ(guard.entry("extract-1"), (CaptureEntry{2, at(600s)}));
}

TEST_F(CaptureGuard, ArmsOnlyWhenTheEffectiveSettingsAskForIt) {
    guard.arm(settings_default(), "main");
    EXPECT_EQ(guard.size(), 0U);
    EXPECT_TRUE(timers.empty());
    // The machine policy turns it on over the user's setting.
    MachinePolicy policy;
    policy.hide_from_capture = true;
    guard.arm(policy_apply(policy, settings_default()), "main");
    EXPECT_EQ(guard.entry("main"), (CaptureEntry{1, at(600s)}));
    EXPECT_EQ(timers.size(), 1U);
}

TEST_F(CaptureGuard, OnlyTheTimerOfTheLatestRevealRemovesTheEntry) {
    guard.arm(guarded(), "main");
    move_to(300s);
    guard.arm(guarded(), "main");
    ASSERT_EQ(timers.size(), 2U);

    move_to(600s);
    timers[0]();
    EXPECT_EQ(guard.entry("main"), (CaptureEntry{2, at(900s)}));
    move_to(900s);
    timers[1]();
    EXPECT_EQ(guard.entry("main"), std::nullopt);
    EXPECT_EQ(slept, (std::vector<std::chrono::steady_clock::duration>{600s, 600s}));
}

TEST_F(CaptureGuard, ATimerRemovesTheEntryWhateverItsCountAndSparesALaterOne) {
    guard.arm(guarded(), "main");
    guard.arm(guarded(), "main");
    move_to(600s);
    timers[0]();
    EXPECT_EQ(guard.entry("main"), std::nullopt);
    // The other timer finds nothing to do, and a new reveal stands until its own time.
    guard.arm(guarded(), "main");
    timers[1]();
    EXPECT_EQ(guard.entry("main"), (CaptureEntry{1, at(1200s)}));
}

TEST_F(CaptureGuard, AnArmingWhoseTimerCannotStartIsTakenBack) {
    refuse_timers = true;
    guard.arm(guarded(), "main");
    EXPECT_EQ(guard.entry("main"), std::nullopt);

    refuse_timers = false;
    guard.arm(guarded(), "main");
    move_to(100s);
    refuse_timers = true;
    guard.arm(guarded(), "main");
    // The earlier arming with its deadline, so that its timer still removes the entry.
    EXPECT_EQ(guard.entry("main"), (CaptureEntry{1, at(600s)}));
    move_to(600s);
    ASSERT_EQ(timers.size(), 1U);
    timers[0]();
    EXPECT_EQ(guard.entry("main"), std::nullopt);
}

TEST_F(CaptureGuard, TheProcessGuardArmsOnRealThreadsAndReleases) {
    Settings on = settings_default();
    on.reveal_hide_from_capture = true;
    const auto before = std::chrono::steady_clock::now();
    capture_guard_arm(on, "process-guard");
    const auto entry = capture_guard().entry("process-guard");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->count, 1U);
    EXPECT_GE(entry->until, before + app::CaptureGuard::kLifetime);
    capture_guard().release("process-guard");
    EXPECT_EQ(capture_guard().entry("process-guard"), std::nullopt);
}

TEST_F(CaptureGuard, TheReleaseCommandCountsDownTheCallingWindowOnly) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    Settings on = settings_default();
    on.reveal_hide_from_capture = true;
    capture_guard_arm(on, "main");
    capture_guard_arm(on, "main");
    capture_guard_arm(on, "extract-1");
    const auto first = rig.call("capture_release");
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.text, "null");
    EXPECT_EQ(capture_guard().entry("main")->count, 1U);
    EXPECT_EQ(rig.call("capture_release").text, "null");
    EXPECT_EQ(capture_guard().entry("main"), std::nullopt);
    // Nothing left to release in this window: still null, the other window untouched.
    EXPECT_EQ(rig.call("capture_release").text, "null");
    EXPECT_EQ(capture_guard().entry("extract-1")->count, 1U);
}

} // namespace
} // namespace kesra::test
