// "quick_place": the quick and progress windows sized to their content and set in the bottom-right
// corner of a monitor's work area, in physical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/shell.hpp"
#include "kesra/result.hpp"

namespace kesra::app {

struct Placement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Placement&) const = default;
};

// The window frame as the differences of outer and inner geometry; none counts as no frame.
struct Frame {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// 360 logical pixels wide, the height clamped to 1..480, 12 from the work area's right and bottom.
Placement quick_placement(const shell::Monitor& monitor, double height, const Frame& frame);

// The monitor to place on: the cursor's when the window is to be shown, else the window's, else
// the primary one.
std::optional<shell::Monitor> quick_place_monitor(std::string_view label, bool show);
// Sizes and places the window (and shows it when asked), placing it again when showing changed
// its scale.
Status quick_place_apply(std::string_view label, const shell::Monitor& monitor, double height, bool show);

} // namespace kesra::app
