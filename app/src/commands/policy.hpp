// The machine policy in force, as the settings screens lock their rows by it, and the folder of
// the policy template delivered with the program.
#pragma once

#include <filesystem>
#include <vector>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

// The folders that may hold policies/KesraZip.admx, in the order they are tried: the resource
// folder's, then the program folder's.
std::vector<std::filesystem::path> policy_template_folders(const std::filesystem::path& resource_folder,
                                                           const std::filesystem::path& program_file);

namespace commands {

Result<Answer> policy_status(CommandContext& context, const NoArgs& args);
Result<Answer> open_policies_folder(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
