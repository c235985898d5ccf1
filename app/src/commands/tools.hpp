// The outside extractors and "What is this file?": the tool list with its records and the copies
// found on this computer, enabling a tool for one archive kind (from a found copy or a file the
// user picks), disabling a kind, forgetting a tool, the tools' download pages, and the
// identification of the files the page names.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/launch.hpp"
#include "kesra/archive_format.hpp"
#include "kesra/settings.hpp"

namespace kesra::app {

// The wire names of ToolId and ArchiveFormat in id order, as the core names them, for the
// argument readers (which need them at compile time).
inline constexpr std::array<std::string_view, 3> kToolIdWords{"seven_zip", "un_rar", "inno_unp"};
inline constexpr std::array<std::string_view, kArchiveFormatCount> kArchiveFormatWords{
    "zip", "zip_sfx", "seven_zip", "seven_zip_sfx", "rar",  "rar_sfx",    "tar",            "gzip",
    "bzip2", "xz", "zstd", "cab", "msi", "iso", "lzh", "arj", "nsis", "inno_setup", "install_shield",
    "wix_burn", "executable", "ole_document", "unknown",
};

// An enabled tool's settings record: {"id", "path", "pins": [{"name", "sha256"}], "version",
// "signer", "formats"}; a path that is not UTF-8 is written with U+FFFD.
nlohmann::ordered_json tool_record_serialize(const ToolRecord& record);

struct ToolArgs {
    ToolId tool = ToolId::seven_zip;
    static constexpr auto fields() { return std::array{field<&ToolArgs::tool>("tool", kToolIdWords, true)}; }
};

struct FormatArgs {
    ArchiveFormat format = ArchiveFormat::zip;
    static constexpr auto fields() {
        return std::array{field<&FormatArgs::format>("format", kArchiveFormatWords, true)};
    }
};

struct ToolEnableArgs {
    ToolId tool = ToolId::seven_zip;
    ArchiveFormat format = ArchiveFormat::zip;
    std::optional<std::string> path; // none: the user picks the program
    static constexpr auto fields() {
        return std::array{field<&ToolEnableArgs::tool>("tool", kToolIdWords, true),
                          field<&ToolEnableArgs::format>("format", kArchiveFormatWords, true),
                          field<&ToolEnableArgs::path>("path", PathRule::input)};
    }
};

// The most paths one identify_files call looks at.
inline constexpr std::size_t kIdentifyMaxPaths = 50;

// Whether two paths name the same file by their components: repeated and trailing separators do
// not count, letter case does.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The tool's records folded into one new record for `format`: the format leaves every record, the
// tool's records give their remaining formats to the new one (which ends with `format`), records
// left without a format go, and the new record is appended.
void tool_records_enable(std::vector<ToolRecord>& records, ToolRecord added, ArchiveFormat format);

// The JSON text of identify_files for these paths (at most the first 50); never fails.
std::string identify_paths_text(std::span<const std::filesystem::path> paths);

namespace commands {

Result<Answer> external_tools(CommandContext& context, const NoArgs& args);
Result<Answer> external_tool_enable(CommandContext& context, const ToolEnableArgs& args);
Result<Answer> external_tool_disable(CommandContext& context, const FormatArgs& args);
Result<Answer> external_tool_forget(CommandContext& context, const ToolArgs& args);
Result<Answer> open_tool_page(CommandContext& context, const ToolArgs& args);
Result<Answer> identify_files(CommandContext& context, const PathsArgs& args);

} // namespace commands
} // namespace kesra::app
