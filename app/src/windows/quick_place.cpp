/*
 * Places a window of fixed width near the bottom right corner of a monitor's work area, with the
 * height the caller asks for. quick_place_monitor picks the monitor; quick_place_apply then
 * measures the window's frame, has quick_placement compute position and size in physical pixels,
 * and sets them. Lengths are scaled and rounded first, and the sums are done on the integers.
 */
#include "windows/quick_place.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesra::app {
namespace {

constexpr double kWidth = 360;
constexpr double kMargin = 12;
constexpr double kMaxHeight = 480;

// Nearest integer, halves away from zero, held within 32 bits.
std::int32_t physical(double logical, double scale) {
    const double v = std::round(logical * scale);
    // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it is
    // caught first.
    if (std::isnan(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

// 32-bit arithmetic that wraps as the placement's integers do rather than overflowing.
std::int32_t add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

Frame frame_of(std::string_view label) {
    const auto outer = shell::window_outer_geometry(label);
    const auto inner = shell::window_inner_geometry(label);
    // With either geometry unknown, the placement goes on as if there were no frame.
    if (!outer || !inner)
        return {};
    return {.dx = sub(outer->x, inner->x),
            .dy = sub(outer->y, inner->y),
            .width = std::max(0, sub(outer->width, inner->width)),
            .height = std::max(0, sub(outer->height, inner->height))};
}

std::optional<shell::Monitor> choose_monitor(std::string_view label, bool show) {
    if (show) {
        // The cursor decides only when the window is about to be shown; otherwise it stays on the
        // monitor it is on. The primary monitor is the last resort.
        if (const auto cursor = shell::cursor_position()) {
            if (auto m = shell::monitor_at(*cursor))
                return m;
        }
    }
    if (const auto m = shell::window_monitor(label); m && *m)
        return **m;
    return shell::primary_monitor();
}

Status apply_placement(std::string_view label, const Placement& p, bool show) {
    // Size and position are set before the show, so that the window does not appear at its old
    // place. The first failure ends the sequence.
    if (auto s = shell::window_set_size(label, static_cast<int>(p.width), static_cast<int>(p.height)); !s)
        return s;
    if (auto s = shell::window_set_position(label, p.x, p.y); !s)
        return s;
    return show ? shell::window_show(label) : Status{};
}

} // namespace

Placement quick_placement(const shell::Monitor& monitor, double height, const Frame& frame) {
    const double s = monitor.scale;
    // Heights outside 1 to 480 are pulled to the nearer end, and NaN becomes 1.
    const double h = std::isnan(height) ? 1 : std::clamp(height, 1.0, kMaxHeight);
    const std::int32_t H = physical(h, s);
    const std::int32_t W = physical(kWidth, s);
    const std::int32_t M = physical(kMargin, s);
    const auto& a = monitor.work_area;
    // Example: work area 1920 by 1040 at 0,0, scale 1, height 200, frame offsets -10 and extra
    // size 20 each way. x is 1920 - 10 - 372 = 1538, y is 1040 - 10 - 212 = 818, and the size is
    // 380 by 220. Taken as the outer rectangle, its inner part runs from 1548 to 1908, 12 short of
    // the right edge.
    return {.x = sub(add(add(a.x, a.width), frame.dx), add(M, W)),
            .y = sub(add(add(a.y, a.height), frame.dy), add(H, M)),
            .width = static_cast<std::uint32_t>(add(W, frame.width)),
            .height = static_cast<std::uint32_t>(add(H, frame.height))};
}

std::optional<shell::Monitor> quick_place_monitor(std::string_view label, bool show) { return choose_monitor(label, show); }

Status quick_place_apply(std::string_view label, const shell::Monitor& monitor, double height, bool show) {
    KESRA_TRY(apply_placement(label, quick_placement(monitor, height, frame_of(label)), show));
    if (show) {
        // Shown on a monitor of another scale, the window takes that scale: place it again.
        const auto scale = shell::window_scale(label);
        // The second pass keeps the monitor but measures the frame again, and passes false because
        // the window is already shown. An unreadable scale skips it.
        if (scale && *scale != monitor.scale)
            KESRA_TRY(apply_placement(label, quick_placement(monitor, height, frame_of(label)), false));
    }
    return {};
}

} // namespace kesra::app
