// Looking into archives without extracting: the table of contents of a ZIP, 7z or RAR archive for
// the list window, and whether what the user is about to compress is one archive the program reads.
#pragma once

#include "commands/app.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/launch.hpp"

namespace kesra::app::commands {

Result<Answer> archive_list(CommandContext& context, const PathArgs& args);
// The format's display name, or null; null without reading anything when the settings do not ask.
Result<Answer> archive_input(CommandContext& context, const PathsArgs& args);

} // namespace kesra::app::commands
