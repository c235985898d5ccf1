// The entry of Kesra-ZIP: the shell-integration switches, or the normal start with the window shell.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

struct DesktopOptions {
    // The page the windows serve; the application context is built over it.
    std::shared_ptr<const shell::AssetSource> assets;
    // Tried after the command table: commands of a test build.
    std::function<bool(AppState& state, shell::InvokeCall& call)> extra_commands{};
    // Runs once set-up has built the state and given it the program's own hooks and starters,
    // before this start's request is handled: a test build puts its scripted starters in place
    // here, where nothing replaces them afterwards.
    std::function<void(AppState& state)> after_setup{};
    // Told each second start's exact arguments, after the program has handled them.
    std::function<void(const shell::SecondStart&)> on_second_start{};
};

// Answers the exit status of a switch or of the shell's run.
int run_desktop_app(int argc, char** argv, DesktopOptions options);

} // namespace kesra::app
