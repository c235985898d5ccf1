// What the window shell needs to make one window: the fixed entry of its label. The table of the
// five entries is the application configuration's (app/src/config/); the shell only reads entries.
#pragma once

#include <optional>
#include <string_view>

namespace kesra::shell {

// Sizes are logical pixels, as the configuration states them.
struct WindowEntry {
  std::string_view label{};
  std::string_view url = "index.html";
  std::string_view title = "Kesra-ZIP";
  double width = 0;
  double height = 0;
  std::optional<double> min_width{};
  std::optional<double> min_height{};
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = false;
  bool transparent = true;
  bool closable = true;
  bool focusable = true;
  bool shadow = true;
};

}  // namespace kesra::shell
