// JSON text that may carry secrets (the page's calls), read so that no copy of its strings is left
// behind in memory the program gave back.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "kesra/secret.hpp"

namespace kesra::shell {

// The value of the text, or a discarded value when it is no JSON (or nested deeper than 512). The
// reader's scratch text wipes itself and the stack it used is wiped after it; each string of the
// result is allocated once at its size, for its reader to wipe (the door wipes every secret it
// takes, and whatever the fields leave).
nlohmann::json json_parse_wiping(std::string_view text);

// Overwrites every string inside the value, then drops them.
void json_wipe(nlohmann::json& value) noexcept;

// Overwrites the stack below the caller's frame that a call just used.
void stack_wipe_below() noexcept;

} // namespace kesra::shell
