// The registry of outside extraction programs (7-Zip, UnRAR, innounp): the search for installed
// copies, the executable and version tests, fingerprints and pin lists with their match rule, and
// the one way to start a checked tool, and the readers that drain a running tool's output. Not
// here: the settings record of an enabled tool, the arguments of an extraction and the watching of
// a running tool.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/result.hpp"

namespace kesra {

// Wire names "seven_zip", "un_rar", "inno_unp"; any value past the last gives "inno_unp".
std::string_view tool_id_name(ToolId id);
// The id of exactly one of the three wire names, else nullopt.
std::optional<ToolId> tool_id_from_name(std::string_view name);
std::span<const std::string_view> tool_id_names();

struct ToolVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    auto operator<=>(const ToolVersion&) const = default;
};

// One registry row. Rows are static: holders keep references, never copies.
struct ToolInfo {
    ToolId id;
    std::string_view name;
    std::string_view url;
    std::optional<ToolVersion> min_version;
    std::span<const std::string_view> companions; // looked for beside the executable, pinned with it
    std::string_view exe;                         // the name of the first pin, whatever the file is called
    std::span<const std::string_view> names;      // executable names the search looks for, in order
    bool available;
};

// 0 gives 7-Zip, 1 UnRAR, any other value innounp.
const ToolInfo& tool_info(ToolId id);
std::span<const ToolInfo> tool_registry();

struct PinnedFile {
    std::string name;
    std::string sha256; // 64 lower-case hexadecimal characters
    bool operator==(const PinnedFile&) const = default;
};

struct ToolCandidate {
    std::filesystem::path path; // the searched folder joined with the name, links not resolved
    std::optional<std::string> version;
    std::optional<std::string> signer; // always absent on this system
    bool version_ok = false;
};

// The folders the search probes, in order: the program folder's "tools", $HOME/.local/bin,
// /usr/local/bin, /usr/bin, and /usr/lib/7zip for 7-Zip. PATH is never searched.
std::vector<std::filesystem::path> tool_search_folders(const ToolInfo& info);

// Installed copies in the search folders; unreadable folders and files are passed over.
std::vector<ToolCandidate> tool_find_candidates(const ToolInfo& info);

// Whether a file has an execute bit and does not start with "#!".
bool tool_is_binary_executable(const std::filesystem::path& path);

// The version in the first fitting "7-Zip" banner within the first 64 MiB of a file.
std::optional<ToolVersion> tool_detect_7zip_version(const std::filesystem::path& path);

// Whether a found version (or none) meets the row's floor.
bool tool_version_ok(const ToolInfo& info, const std::optional<ToolVersion>& version);

std::string tool_version_text(std::uint16_t major, std::uint16_t minor); // "25.01"
std::string tool_version_unknown();                                      // "(unknown version)"

// SHA-256 of the whole file as lower-case hexadecimal; Io on a failed open or read.
Result<std::string> tool_fingerprint(const std::filesystem::path& path);

// The pin list of a tool at a path: the executable under the row's `exe` name, then each
// companion that exists as a regular file beside it, in the row's order.
Result<std::vector<PinnedFile>> tool_record_build(const ToolInfo& info, const std::filesystem::path& path);

// Whether freshly built pins equal the stored ones pairwise, in order. A stored list without any
// pin never matches: such a record gives nothing to check the program against.
bool tool_pins_match(std::span<const PinnedFile> stored, std::span<const PinnedFile> current);

// The pin list of the tool at `path` still matches the stored one.
bool tool_record_matches(const ToolInfo& info, const std::filesystem::path& path,
                         std::span<const PinnedFile> stored);

// A tool's executable opened once and checked against its pins. The process starts from this
// open file, so a file put in place of the path after the check never runs.
class CheckedTool {
public:
    CheckedTool(CheckedTool&& o) noexcept;
    CheckedTool& operator=(CheckedTool&& o) noexcept;
    CheckedTool(const CheckedTool&) = delete;
    CheckedTool& operator=(const CheckedTool&) = delete;
    ~CheckedTool();

    const ToolInfo& info() const { return *info_; }
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; } // opened O_RDONLY | O_CLOEXEC

private:
    friend Result<CheckedTool> tool_open_checked(const ToolInfo&, const std::filesystem::path&,
                                                 std::span<const PinnedFile>, ArchiveFormat);
    CheckedTool(const ToolInfo& info, std::filesystem::path path, int fd)
        : info_(&info), path_(std::move(path)), fd_(fd) {}

    const ToolInfo* info_;
    std::filesystem::path path_;
    int fd_;
};

// Opens the executable, fingerprints that open file and its companions, and compares with the
// stored pins. Any difference, a failed open or read, or a stored list without pins gives
// ExternalToolChanged with the row's name and the archive's format.
Result<CheckedTool> tool_open_checked(const ToolInfo& info, const std::filesystem::path& path,
                                      std::span<const PinnedFile> stored, ArchiveFormat format);

// How a checked tool is started. A descriptor of -1 connects the stream to the null device.
struct ToolLaunch {
    std::vector<std::string> args;     // after the program name, which is the tool's path
    std::filesystem::path working_dir; // empty: the caller's
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Not empty: the tool may create, change or remove files only below this folder (and write to
    // /dev/null), where the kernel offers Landlock; elsewhere this asks nothing.
    std::filesystem::path write_only_below;
};

// Whether this kernel confines a tool's writes as `write_only_below` asks.
bool tool_write_confinement_supported();

// Starts the checked tool from its open file as the leader of a new process group, with an empty
// signal mask, the caller's environment and, when asked, its writes confined. Returns the process
// id (also the group id); the caller reaps it. A start that fails gives ExternalTool
// "cannot start {path}: {system error}". Tools are binaries: a "#!" script cannot start this way,
// since its open file closes at exec.
Result<pid_t> tool_spawn(const CheckedTool& tool, const ToolLaunch& launch);

inline constexpr std::size_t kToolOutputCap = 65536;

struct ToolOutputState;

// One output stream of a running tool, read to its end on a thread of its own, so that the tool
// never stalls on a full pipe nor dies of SIGPIPE however much it prints. The first 65,536 bytes
// are kept, the rest is read and dropped. A reader still running when its handle goes is detached.
class ToolOutputReader {
public:
    ToolOutputReader() = default; // a stream that was not captured
    ToolOutputReader(ToolOutputReader&&) noexcept = default;
    ToolOutputReader& operator=(ToolOutputReader&&) noexcept;
    ToolOutputReader(const ToolOutputReader&) = delete;
    ToolOutputReader& operator=(const ToolOutputReader&) = delete;
    ~ToolOutputReader();

private:
    friend ToolOutputReader tool_output_reader(int fd);
    friend std::string tool_join_output(ToolOutputReader& reader);
    friend void tool_detach_output(ToolOutputReader& reader);

    std::shared_ptr<ToolOutputState> state_;
    std::thread thread_;
};

// Starts a reader over the read end of a pipe, which it owns and closes at the end; -1 gives a
// reader of nothing, whose text is empty.
ToolOutputReader tool_output_reader(int fd);

// The text the reader kept (invalid UTF-8 shown as U+FFFD) once it has finished, waiting at most
// 3 seconds for that; a reader that has not finished by then is detached and gives the empty
// text, as does one that failed. Never fails.
std::string tool_join_output(ToolOutputReader& reader);

// Lets the reader run on by itself; its text is dropped.
void tool_detach_output(ToolOutputReader& reader);

} // namespace kesra
