// The quick window's placement arithmetic, in physical pixels.
#include <gtest/gtest.h>

#include <limits>

#include "notices/notifications.hpp"
#include "windows/quick_place.hpp"

namespace kesra::app {
namespace {

TEST(QuickPlacement, StandsInTheWorkAreasCornerAtEveryScale) {
    struct Case {
        double scale;
        double height;
        Frame frame;
        Placement want;
    };
    const shell::Rect area{.x = 0, .y = 0, .width = 1920, .height = 1040};
    const std::vector<Case> cases{
        {1, 200, {}, {.x = 1920 - 372, .y = 1040 - 212, .width = 360, .height = 200}},
        {1, 0, {}, {.x = 1548, .y = 1040 - 13, .width = 360, .height = 1}},
        {1, -5, {}, {.x = 1548, .y = 1027, .width = 360, .height = 1}},
        {1, 481, {}, {.x = 1548, .y = 1040 - 492, .width = 360, .height = 480}},
        {2, 100, {}, {.x = 1920 - 744, .y = 1040 - 224, .width = 720, .height = 200}},
        {1.25, 100, {}, {.x = 1920 - 465, .y = 1040 - 140, .width = 450, .height = 125}},
        // Halves round away from zero: 0.5 x 1.25 = 0.625 -> 1, 10.4 x 1.25 = 13 exactly.
        {1.25, 10.4, {}, {.x = 1455, .y = 1040 - 28, .width = 450, .height = 13}},
        // A frame: the outer window is larger and its corner stands left of and above the inner one.
        {1, 100, {.dx = -2, .dy = -30, .width = 4, .height = 32},
         {.x = 1920 - 2 - 372, .y = 1040 - 30 - 112, .width = 364, .height = 132}},
    };
    for (const auto& c : cases) {
        const shell::Monitor m{.name = "m", .geometry = area, .work_area = area, .scale = c.scale};
        EXPECT_EQ(quick_placement(m, c.height, c.frame), c.want) << c.scale << " " << c.height;
    }
    // A work area off the origin, as a second monitor's.
    const shell::Monitor right{.name = "r", .geometry = {}, .work_area = {1920, 24, 1280, 1000}, .scale = 1};
    EXPECT_EQ(quick_placement(right, 100, {}), (Placement{.x = 1920 + 1280 - 372, .y = 24 + 1000 - 112, .width = 360, .height = 100}));
    // A scale that overflows 32 bits saturates instead of wrapping.
    const shell::Monitor huge{.name = "h", .geometry = {}, .work_area = {}, .scale = 1e12};
    EXPECT_EQ(quick_placement(huge, 1, {}).height, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
}

TEST(NotificationText, BodyMarkupIsEscapedAmpersandFirst) {
    EXPECT_EQ(notification_body_escape("<&>\""), "&lt;&amp;&gt;&quot;");
    EXPECT_EQ(notification_body_escape("a &amp; b's"), "a &amp;amp; b's");
    EXPECT_EQ(notification_body_escape("plain · 日本語"), "plain · 日本語");
}

} // namespace
} // namespace kesra::app
