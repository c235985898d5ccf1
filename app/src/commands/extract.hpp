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

// Where the core is told to extract: the destination (none: next to the archive) and whether the
// contents go straight into it, and the folder the result lands in (dest_dir after the settings'
// fallback), for opening it afterwards.
struct ExtractPlace {
    std::optional<std::filesystem::path> dest;
    bool flat = false;
    std::optional<std::filesystem::path> folder;
};

// The destination rule over the request's texts (empty ones count as absent) and the settings.
// INVALID_ARGUMENT "no destination folder given" for a flat extraction without a folder.
Result<ExtractPlace> extract_place(const std::filesystem::path& archive, const std::optional<std::string>& dest,
                                   const std::optional<std::string>& dest_dir, const std::optional<bool>& flat,
                                   const ExtractSettings& settings);
// The archive's name without its last extension; "extracted" when the path ends in no name.
std::string extract_folder_stem(const std::filesystem::path& archive);
// Whether the result is opened: only without a flat choice, with the setting on, and into a folder
// other than the archive's own (compared component by component).
bool extract_opens_when_done(const std::filesystem::path& archive, const std::optional<bool>& flat,
                             const std::optional<std::filesystem::path>& folder, const ExtractSettings& settings);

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
