// The window commands: a popup's title, the first show of a drawn page, the main window brought
// up, and the quick and progress windows placed in the corner.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

struct PopupTitleArgs {
    std::optional<std::string> name;
    static constexpr auto fields() { return std::array{field<&PopupTitleArgs::name>("name")}; }
};

struct QuickPlaceArgs {
    double height = 0;
    bool show = false;
    static constexpr auto fields() {
        return std::array{field<&QuickPlaceArgs::height>("height"), field<&QuickPlaceArgs::show>("show")};
    }
};

namespace commands {

Result<Answer> popup_title(CommandContext& context, const PopupTitleArgs& args);
Result<Answer> window_ready(CommandContext& context, const NoArgs& args);
Result<Answer> show_main_window(CommandContext& context, const NoArgs& args);
// Refusals in the shell's own texts: "window not found", "no monitor", or the shell's error.
Result<Answer> quick_place(CommandContext& context, const QuickPlaceArgs& args);

} // namespace commands
} // namespace kesra::app
