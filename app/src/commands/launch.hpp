// The launch commands: a window takes the requests queued for it, and paths handed on to the main
// window or to the identification popup.
#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

namespace commands {

Result<Answer> take_launch_requests(CommandContext& context, const NoArgs& args);
Result<Answer> stage_in_main(CommandContext& context, const PathsArgs& args);
Result<Answer> inspect_in_popup(CommandContext& context, const PathsArgs& args);

} // namespace commands
} // namespace kesra::app
