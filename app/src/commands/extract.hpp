// The extract commands: extract_start and its starter, which settles the destination and whether
// the ledger may give passwords and registers the job; the job's body, which checks, extracts,
// keeps a used password for the user's word and opens the result; and extracted_save, the answer
// to such a pending save.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/save_answer.hpp"
#include "jobs/job_hooks.hpp"
#include "kesra/extract.hpp"
#include "kesra/operation_plans.hpp"
#include "launch/routing.hpp"

namespace kesra::app {

struct ExtractStartArgs {
    std::string path;
    std::optional<std::string> dest;
    std::optional<std::string> dest_dir;
    std::optional<SecretString> manual_password;
    std::optional<bool> flat;
    static constexpr auto fields() {
        return std::array{field<&ExtractStartArgs::path>("path", PathRule::input),
                          field<&ExtractStartArgs::dest>("dest", PathRule::input),
                          field<&ExtractStartArgs::dest_dir>("destDir", PathRule::input),
                          field<&ExtractStartArgs::manual_password>("manualPassword"),
                          field<&ExtractStartArgs::flat>("flat")};
    }
};

// One request to extract an archive, as its four callers fill it.
struct ExtractRequest {
    std::filesystem::path path;
    std::optional<std::string> dest{};
    std::optional<std::string> dest_dir{};
    std::optional<SecretString> manual_password{};
    std::optional<bool> flat{};
    // Set only after an identity check (or the unlocked period standing in for it): the ledger's
    // saved passwords are tried as well.
    std::optional<std::uint8_t> ledger_source{};
};

// Registers the extract job under `id`; nothing, or why it could not start (nothing registered).
std::optional<ErrorDto> start_extract(const CommandContext& context, const Uuid& id, ExtractRequest request);

// Shows a finished extraction: a folder is opened, anything else (a file, or what cannot be
// read) is revealed in its folder. Failures are ignored.
void extract_show_result(AppState& state, const std::filesystem::path& dest);

// The restart of a waiting extraction and the background start of a launch request.
void extract_starters_add(JobHooks& jobs, LaunchHooks& launch);

namespace commands {

Result<Answer> extract_start(CommandContext& context, const ExtractStartArgs& args);
Result<Answer> extracted_save(CommandContext& context, const SaveAnswerArgs& args);

} // namespace commands
} // namespace kesra::app
