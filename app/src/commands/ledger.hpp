// The ledger's password commands: the capture guard's release.
#pragma once

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

namespace commands {

// The calling window masked one revealed password again.
Result<Answer> capture_release(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
