// The five window entries every window of the desktop program is made from, in their fixed order.
#pragma once

#include <span>
#include <string_view>

#include "shell/window_entry.hpp"

namespace kesra::config {

std::span<const shell::WindowEntry> window_entries();

// The first entry whose label equals `label` byte for byte, or nullptr.
const shell::WindowEntry* window_entry(std::string_view label);

}  // namespace kesra::config
