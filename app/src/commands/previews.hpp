// The previews of a compress request while the user fills it in: cli_preview, the kesra-zip-cli
// line that makes the same archive (every argument quoted for a POSIX shell, the password never in
// it), and name_preview, the file name a template gives for the inputs, a placeholder for the hash.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/operation_options.hpp"

namespace kesra::app {

// The request of a compress start.
using CliPreviewArgs = OperationArgs<CompressOpts>;

struct NamePreviewArgs {
    std::vector<std::filesystem::path> paths;
    std::optional<std::string> name_template;
    static constexpr auto fields() {
        return std::array{field<&NamePreviewArgs::paths>("paths"), field<&NamePreviewArgs::name_template>("template")};
    }
};

// kesra-zip-cli beside the running program, or the bare name.
std::filesystem::path cli_program_path();
// kesra-zip-cli beside the desktop program `program`, or, when none is there and `program` lies in
// the build tree's app/ folder, the one in its cli/ folder. Beside it, unless found elsewhere.
std::filesystem::path cli_program_for(const std::filesystem::path& program);

// The line for the resolved request; "" for no paths.
std::string cli_preview_line(const std::filesystem::path& program, std::span<const std::filesystem::path> paths,
                             const CompressPlan& plan);

namespace commands {

Result<Answer> cli_preview(CommandContext& context, const CliPreviewArgs& args);
Result<Answer> name_preview(CommandContext& context, const NamePreviewArgs& args);

} // namespace commands
} // namespace kesra::app
