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


inline constexpr std::array kOrgApplyArgs{arg<std::string>("path"), arg<std::string>("sha256")};
inline constexpr std::array kOrgApplyPolicyArgs{arg<JsonObject>("policy")};
inline constexpr std::array kOrgExportArgs{arg<JsonObject>("policy"), arg<std::string>("dest")};
inline constexpr std::array kOrgPreviewArgs{arg<std::string>("path")};
inline constexpr std::array kUpdateOpenPageArgs{arg<bool>("notes")};

} // namespace kesra::app::unbuilt_args
