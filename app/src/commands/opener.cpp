/*
 * Hands a path or link to the shell's opener, turning a failure into an INTERNAL answer, and
 * builds the refusal for hidden links.
 */
#include "commands/opener.hpp"

#include <string>

#include "shell/shell.hpp"

namespace kesra::app {

Answer open_with_default(std::string_view target) {
    Status opened = shell::open_uri(target);
    if (!opened.ok())
        return Answer::error(ErrorDto{.code = "INTERNAL", .message = opened.error().message()});
    return Answer();
}

ErrorDto links_hidden_refusal() { return ErrorDto{.code = "POLICY_DENIED", .message = "HideSupportLinks"}; }

} // namespace kesra::app
