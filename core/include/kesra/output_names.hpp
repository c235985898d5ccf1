// Output names: file-name templates with their 13 tokens, their check and expansion into a safe
// stem, the choice of a free output path (shortening and numbering), the final move of a
// finished temporary file that never replaces a file, and the output-folder rule.
// Not for entry names inside archives (the extraction name rules), except the shared
// reserved-device-name test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// A file-name template is plain text: tokens in braces ({name}, {date}, {time}, {datetime},
// {year}, {month}, {day}, {hour}, {minute}, {hash}, {id}, {count}, {parent}), everything else
// literal. A blank template (empty or only white space) means "{name}".

// An instant with the UTC offset it is shown at.
struct NamingTime {
    std::int64_t unix_seconds = 0;
    std::int32_t utc_offset_seconds = 0;
};

// The values of one expansion; fixed for every candidate and retry of one output.
struct NameContext {
    NamingTime when;
    std::string name;   // the base name the caller chose (the label of the inputs)
    std::string hash;   // lower-case hex SHA-256 of the output; {hash} takes 8 characters
    std::string parent; // name of the folder holding the first input, or empty
    Uuid id;            // the ledger record's id; {id} is its first 4 bytes in hex
    std::uint64_t count = 0;
};

// Success, or INVALID_ARGUMENT "file name template: <reason>" with the first failing reason.
Status naming_template_check(std::string_view name_template);

// Now, at the local UTC offset; UTC when the offset cannot be read or is out of range.
NamingTime naming_local_now();

// The template expanded with `ctx` and made a safe file stem: never empty, no extension.
std::string naming_expand(std::string_view name_template, const NameContext& ctx);

// A path in `folder` for the expanded name with `extension` ("zip"), shortened to fit and
// numbered " (2)" .. " (9999)" past names that are taken. Free when the call made it, unless
// every number was taken.
std::filesystem::path naming_candidate_path(const std::filesystem::path& folder,
                                            std::string_view name_template, const NameContext& ctx,
                                            std::string_view extension);

struct OutputNameRequest {
    std::optional<std::filesystem::path> exact; // when set, used as it is and never numbered
    std::filesystem::path folder;
    std::optional<std::string> name_template; // blank or unset: the fallback
    std::string fallback_template;
    NameContext context;
    std::string extension;
    // Called with every chosen path before the move is tried (the job journals it); an error
    // stops the naming.
    std::function<Status(const std::filesystem::path&)> on_chosen;
};

// Moves the finished temporary file to its final name and returns that name. Never replaces a
// file: OUTPUT_EXISTS for a taken exact path, INTERNAL "could not find a free output file name"
// after 8 taken names, IO_ERROR otherwise. On failure the temporary file is removed.
Result<std::filesystem::path> naming_free_output_name(const OutputNameRequest& request,
                                                      const std::filesystem::path& temp_file);
// The same with the temporary file's own moves: `move` renames it to a target without replacing
// anything (0 or an errno), `drop` removes it; both work in the folder the file was made in.
using OutputMove = std::function<int(const std::filesystem::path&)>;
Result<std::filesystem::path> naming_free_output_name(const OutputNameRequest& request, const OutputMove& move,
                                                      const std::function<void()>& drop);

// True when the name would address a device on Windows file systems (CON, nul.txt, COM1 ...).
bool is_reserved_device_name(std::string_view name);

// The output folder for one input: the configured folder when the location is "folder" and a
// folder is set and not empty (not tested for existence), else the input's parent folder, "." for a bare name.
std::filesystem::path output_folder_for_input(bool location_is_folder,
                                              const std::optional<std::filesystem::path>& folder,
                                              const std::filesystem::path& input);

// "…", shown in place of an output name not chosen yet.
std::string_view text_ellipsis();

} // namespace kesra
