// The program's icon as a PNG compiled into the program, for windows where the icon theme has no
// Kesra-ZIP icon (a portable copy, the build tree).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kesra::app {

// The icon's name in the desktop's icon theme, as the desktop entries name it.
inline constexpr std::string_view kWindowIconName = "Kesra-ZIP";

std::span<const std::uint8_t> window_icon_png();

} // namespace kesra::app
