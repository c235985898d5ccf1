/*
 * Answers two commands: one reports the machine policy as JSON, loaded anew on each call, the
 * other opens the folder with the policy template. For the second, candidate folders are built
 * from the resource folder and the running program's path, and the first one that really holds the
 * template goes to the desktop's opener. If none does, the answer is an error.
 */
#include "commands/policy.hpp"

#include <sys/stat.h>

#include <system_error>

#include "commands/opener.hpp"
#include "kesra/policy.hpp"

namespace kesra::app {
namespace {

// An unreadable link gives an empty path, which policy_template_folders skips, so the resource
// folder is still tried.
std::filesystem::path running_program() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

// Links followed: a link to the template counts, a folder of that name does not.
bool holds_template(const std::filesystem::path& folder) {
    struct stat st {};
    return ::stat((folder / "KesraZip.admx").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::vector<std::filesystem::path> policy_template_folders(const std::filesystem::path& resource_folder,
                                                           const std::filesystem::path& program_file) {
    std::vector<std::filesystem::path> out;
    if (!resource_folder.empty())
        out.push_back(resource_folder / "policies");
    // Without the parent check a bare file name would give a relative "policies", looked up in the
    // working directory.
    if (!program_file.empty() && program_file.has_parent_path())
        out.push_back(program_file.parent_path() / "policies");
    return out;
}

namespace commands {

Result<Answer> policy_status(CommandContext&, const NoArgs&) {
    return Answer::text(machine_policy_to_json(policy_load_system()).dump());
}

Result<Answer> open_policies_folder(CommandContext& context, const NoArgs&) {
    for (const auto& folder : policy_template_folders(context.services().resource_folder(), running_program())) {
        if (!holds_template(folder))
            continue;
        // The folder, not the file: the desktop's handler for folders shows it.
        return open_with_default(folder.string());
    }
    return Answer::error(ErrorDto{"INTERNAL", "policies\\KesraZip.admx was not found next to the app"});
}

} // namespace commands
} // namespace kesra::app
