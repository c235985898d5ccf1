// Who may call the shell's own commands ("plugin:<plugin>|<command>"): the program sets the check
// from its permission tables before the loop runs. Without one, every such call is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesra::shell {

// Nothing when the command may run from the window with that label; otherwise the refusal text.
using CommandCheck = std::function<std::optional<std::string>(std::string_view command, std::string_view label)>;

void command_check_set(CommandCheck check);

} // namespace kesra::shell
