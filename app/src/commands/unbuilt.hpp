// The argument records of the commands not built yet, as field tables only: the door checks their
// arguments (and wipes their secrets) before it answers "not built yet". Each moves to its family
// as a struct when its handler is written.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/door.hpp"

namespace kesra::app::unbuilt_args {



} // namespace kesra::app::unbuilt_args
