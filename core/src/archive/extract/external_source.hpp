// Extraction through an enabled outside program (7-Zip, UnRAR, innounp) for formats no source
// here reads: the command lines, the watch of the running tool against the limits, the judgement
// of its exit and output, and the check of every path it produced before anything is placed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/extract/source.hpp"
#include "kesra/settings.hpp"

namespace kesra::extract {

// The arguments after the program name. Both paths are made absolute first, so that neither the
// tool's working folder (the staging folder) nor a name beginning with "-" changes their meaning.
Result<std::vector<std::string>> external_tool_arguments(ToolId tool, const std::filesystem::path& archive,
                                                         const std::filesystem::path& staging, bool with_password);

// How a tool ended: its two outputs and its exit status, none when a signal ended it.
struct ToolRun {
    std::string out;
    std::string err;
    std::optional<int> exit_code;
};

// Success for exit status 0; else WRONG_PASSWORD or NO_PASSWORD when the output mentions a
// password (or UnRAR exits with 11), else EXTERNAL_TOOL_FAILED with the last lines of output.
Status tool_result_check(ToolId tool, bool password_given, const ToolRun& run);

// The limits on what a tool writes, with the entry question asked at most once.
struct OutputLimits {
    const ExtractOptions& options;
    JobReporter& reporter;
    std::uint64_t size_limit = 0;
    std::uint64_t ratio_base = 0;
    bool entries_confirmed = false;
};

Status output_limits_check(std::uint64_t entries, std::uint64_t bytes, OutputLimits& limits);

struct OutputTotals {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Walks everything below the staging folder without following links: every name must be a
// usable file name, nothing may be a link (symbolic or hard), and the totals must keep the limits.
Result<OutputTotals> tool_output_check(int staging_fd, OutputLimits& limits);

struct ExternalTimings {
    std::chrono::seconds wall_limit{7200};
    std::chrono::milliseconds poll{500};
};

// One whole extraction with the tool of `record`: pins checked before anything runs, the tool
// run into a staging folder and watched, its output checked, then placed.
Result<ExtractReport> extract_external(SourceCall& call, const ToolRecord& record, const ExternalTimings& timings = {});

} // namespace kesra::extract
