// Organisation files from the window: export and preview, and applying a policy machine-wide by
// handing the file to the command-line program run as root through pkexec, which checks it again
// against the SHA-256 the window saw.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "state/admin_runner.hpp"

namespace kesra::app {

// The policy arrives as an object or an array by position; it is read in the handler, before any
// work, and refused in the shell's own argument text.
struct OrgExportArgs {
    nlohmann::json policy;
    std::string dest;
    static constexpr auto fields() {
        return std::array{field<&OrgExportArgs::policy>("policy"), field<&OrgExportArgs::dest>("dest", PathRule::save)};
    }
};

struct OrgApplyArgs {
    std::string path;
    std::string sha256;
    static constexpr auto fields() {
        return std::array{field<&OrgApplyArgs::path>("path", PathRule::input), field<&OrgApplyArgs::sha256>("sha256")};
    }
};

struct OrgApplyPolicyArgs {
    nlohmann::json policy;
    static constexpr auto fields() { return std::array{field<&OrgApplyPolicyArgs::policy>("policy")}; }
};

// The command-line program root would run: /usr/bin/kesra-zip-cli when it is a regular file, else
// the one beside the desktop program; refused unless it and its folder (links followed) belong to
// the owner and only the owner may write them.
Result<std::filesystem::path> admin_cli_choose(const AdminRunner& runner);

// Runs `cli org import --machine --expect-sha256 HEX -- ABSOLUTE-PATH` through pkexec and waits for
// it, prompt included; nothing, or the error record of how it ended.
std::optional<ErrorDto> admin_org_import(const AdminRunner& runner, const std::filesystem::path& path,
                                         const std::string& sha256);

namespace commands {

Result<Answer> org_export(CommandContext& context, const OrgExportArgs& args);
Result<Answer> org_preview(CommandContext& context, const PathArgs& args);
Result<Answer> org_apply(CommandContext& context, const OrgApplyArgs& args);
Result<Answer> org_apply_policy(CommandContext& context, const OrgApplyPolicyArgs& args);

} // namespace commands
} // namespace kesra::app
