// The invoke dispatcher: the one door from the page to the back end. A table of the commands by
// name with their argument keys and types, checked before anything runs, and where each runs: at
// once on the main thread, or as a task of the task pool.
#pragma once

#include <span>
#include <string_view>

#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

enum class Runs : std::uint8_t { main_thread, task };

using CommandFn = void (*)(shell::InvokeCall& call, AppState& state);

struct Command {
    std::string_view name;
    // Space-separated "key:type", type one of text uuid uuids whole number bool paths texts object
    // choice (a conflict answer: its name, or an object of that one key), or "one:a|b" for a fixed
    // word; a trailing "?" allows null or absence.
    std::string_view args;
    Runs runs;
    CommandFn fn; // nullptr: the command is not built yet
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The shell's text for the first argument of the call that the row does not accept, or nothing.
std::optional<std::string> check_args(const Command& command, const nlohmann::json& args);

// True when the name is a command of the table; the call is then answered, now or later.
bool invoke_dispatch(shell::InvokeCall& call);

} // namespace kesra::app
