// What the commands that open a page, a document or a folder share: the hand-over to the desktop's
// default program and the refusal of links by the administrator.
#pragma once

#include <string_view>

#include "commands/door.hpp"

namespace kesra::app {

// Opens a path or link with the desktop's default program, no application named: null, or
// INTERNAL with the opener's text.
Answer open_with_default(std::string_view target);

// POLICY_DENIED with the policy's key alone, "HideSupportLinks".
ErrorDto links_hidden_refusal();

} // namespace kesra::app
