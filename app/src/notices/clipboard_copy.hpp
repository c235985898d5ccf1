// A password put on the clipboard and taken off again after a delay, only if the clipboard still
// holds that very text. A pending clear keeps the program alive (AppState's pending_clears).
#pragma once

#include <cstdint>
#include <string_view>

#include "kesra/result.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// Copies and checks the text, then clears it on a thread of its own after `clear_in_secs`; every
// window gets "clipboard://cleared" when it was cleared. The copy's error, or INTERNAL.
Status clipboard_copy_auto_clear(AppState& state, std::string_view text, std::uint32_t clear_in_secs);

} // namespace kesra::app
