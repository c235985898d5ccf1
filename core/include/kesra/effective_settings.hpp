// The effective settings: the user's settings with the machine policy's forced values applied,
// and the expansion of %NAME% placeholders in a policy backup folder. Not the policy reader
// (policy.hpp) and not the stored settings (settings.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kesra/policy.hpp"
#include "kesra/settings.hpp"

namespace kesra {

// The settings of the data directory (through the cache) with the system's machine policy,
// read anew, applied. Never fails; the cached settings are not changed.
Settings policy_effective(const std::filesystem::path& data_dir, SettingsCache& cache);

// The policy applied to a copy of the user's settings.
Settings policy_apply(const MachinePolicy& policy, Settings settings);

// %NAME% replaced by the environment variable NAME (USERNAME falls back to USER); unknown names
// and a lone "%" stay as written, "%%" gives one "%". Values are not scanned again.
std::string policy_expand_folder(std::string_view text);

} // namespace kesra
