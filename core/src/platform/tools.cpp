/*
 * Locates external archive programs in a list of folders, reads a 7-Zip version out of the
 * executable's bytes, and ties a chosen program to the SHA-256 of its file and its companions. The
 * constant registry describes the tools and drives the candidate search. tool_record_build makes
 * the pin list that a caller stores, and tool_open_checked later rebuilds that list and compares
 * the two. On a match the caller receives a CheckedTool owning the same descriptor the executable
 * was hashed through.
 */
#include "kesra/tools.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kesra/crypto.hpp"
#include "util/enum_names.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kToolIdNames{"seven_zip", "un_rar", "inno_unp"};

constexpr std::array<std::string_view, 1> kSevenZipCompanions{"7z.so"};
// Names are tried in this order within a folder, so 7zz is listed ahead of 7z.
constexpr std::array<std::string_view, 2> kSevenZipNames{"7zz", "7z"};
constexpr std::array<std::string_view, 1> kUnRarNames{"unrar"};
constexpr std::array<std::string_view, 1> kInnoUnpNames{"innounp.exe"};

// clang-format off
const std::array<ToolInfo, 3> kRegistry{{
    {ToolId::seven_zip, "7-Zip", "https://www.7-zip.org/download.html", ToolVersion{25, 0},
     kSevenZipCompanions, "7zz", kSevenZipNames, true},
    {ToolId::un_rar, "UnRAR (RARLAB)", "https://www.rarlab.com/rar_add.htm", ToolVersion{7, 13},
     {}, "unrar", kUnRarNames, true},
    {ToolId::inno_unp, "innounp", "https://innounp.sourceforge.net/", std::nullopt,
     {}, "innounp.exe", kInnoUnpNames, false},
}};
// clang-format on

constexpr std::size_t kHashBlock = 65536;
// Bounds the memory used by the version scan: 64u << 20 is 67108864 bytes (64 MiB). A banner
// beyond that point is not found.
constexpr std::size_t kBannerScanLimit = 64u << 20;

// Unset, empty and relative values give nullptr, so no folder built from the result depends on the
// current directory.
const char* env_absolute(const char* name) {
    const char* v = std::getenv(name);
    return (v && v[0] == '/') ? v : nullptr;
}

// The folder holding $APPIMAGE when it is an absolute path, else the running executable's folder.
std::optional<fs::path> program_folder() {
    fs::path program;
    if (const char* appimage = env_absolute("APPIMAGE")) {
        program = appimage;
    } else {
        std::error_code ec;
        program = fs::read_symlink("/proc/self/exe", ec);
        if (ec || program.empty())
            return std::nullopt;
    }
    fs::path parent = program.parent_path();
    // A bare name has an empty parent and "/" is its own parent; neither gives a usable folder.
    if (parent.empty() || parent == program)
        return std::nullopt;
    return parent;
}

// Components without empty and "." parts, so "/usr//bin/./7z" equals "/usr/bin/7z".
std::vector<std::string> path_components(const std::string& p) {
    // The leading "/" becomes a component of its own, which keeps "/usr/bin" apart from "usr/bin".
    // A ".." part is kept as text and links are not resolved.
    std::vector<std::string> out;
    if (!p.empty() && p[0] == '/')
        out.emplace_back("/");
    std::string_view rest = p;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".")
            out.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

bool is_regular_following_links(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hashes from the descriptor's current position to the end, so it must be freshly opened, and
// leaves it at the end. A count below the block size means end of file: 131072 bytes give two full
// blocks, then a zero count ends the loop.
Result<std::string> fingerprint_fd(int fd) {
    crypto::Sha256 hash;
    std::vector<std::uint8_t> block(kHashBlock);
    for (;;) {
        KESRA_TRY_ASSIGN(n, util::read_full(fd, block));
        hash.update({block.data(), n});
        if (n < block.size())
            break;
    }
    return hash.finish_hex();
}

Result<util::UniqueFd> open_for_reading(const fs::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return CoreError::io_errno(errno);
    return fd;
}

// The pin list with the executable's fingerprint already taken from its open file.
Result<std::vector<PinnedFile>> pins_with_exe(const ToolInfo& info, const fs::path& path,
                                              std::string exe_sha256) {
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::vector<PinnedFile> pins;
    // The pin carries the registry's name rather than the file's own: a program found as "7z" is
    // still recorded as "7zz".
    pins.push_back({std::string(info.exe), std::move(exe_sha256)});
    for (std::string_view companion : info.companions) {
        const fs::path p = folder / companion;
        // A missing companion gets no pin, so one that appears or vanishes later changes the list
        // length and the record stops matching. One that exists but cannot be hashed fails the
        // whole list.
        if (!is_regular_following_links(p))
            continue;
        KESRA_TRY_ASSIGN(sha, tool_fingerprint(p));
        pins.push_back({std::string(companion), std::move(sha)});
    }
    return pins;
}

// Whether the bytes at `s` read as an optional " (x)", a space, a 1-2 digit major, ".", a
// two-digit minor and " (".
std::optional<ToolVersion> parse_banner_tail(std::string_view s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Example: " (z) 25.01 (x64)" loses its first four characters here, then the space; major
    // reads 25, minor reads 01, and the result is {25, 1}.
    if (s.size() >= 4 && s[0] == ' ' && s[1] == '(' && s[2] >= 'a' && s[2] <= 'z' && s[3] == ')')
        s.remove_prefix(4);
    if (s.empty() || s[0] != ' ')
        return std::nullopt;
    s.remove_prefix(1);
    std::size_t n = 0;
    // Counting as far as three digits exposes a major that is too long: "25." stops at 2, while
    // "2025." reaches 3 and is refused below.
    while (n < s.size() && n < 3 && digit(s[n]))
        ++n;
    if (n == 0 || n == 3 || n >= s.size() || s[n] != '.')
        return std::nullopt;
    std::uint16_t major = 0;
    for (std::size_t i = 0; i < n; ++i)
        major = static_cast<std::uint16_t>(major * 10 + (s[i] - '0'));
    s.remove_prefix(n + 1);
    if (s.size() < 4 || !digit(s[0]) || !digit(s[1]) || s[2] != ' ' || s[3] != '(')
        return std::nullopt;
    const auto minor = static_cast<std::uint16_t>((s[0] - '0') * 10 + (s[1] - '0'));
    return ToolVersion{major, minor};
}

} // namespace

std::string_view tool_id_name(ToolId id) {
    return detail::enum_name(kToolIdNames, id);
}

std::optional<ToolId> tool_id_from_name(std::string_view name) {
    return detail::enum_from_name<ToolId>(kToolIdNames, name);
}

std::span<const std::string_view> tool_id_names() {
    return kToolIdNames;
}

// The id's numeric value is the index, so kRegistry must stay in enumerator order. A value past
// the end yields the last entry instead of reading outside the array.
const ToolInfo& tool_info(ToolId id) {
    const auto i = static_cast<std::size_t>(id);
    return i < kRegistry.size() ? kRegistry[i] : kRegistry.back();
}

std::span<const ToolInfo> tool_registry() {
    return kRegistry;
}

// The order is the search priority: candidates from the program's own "tools" folder come first,
// system folders last.
std::vector<fs::path> tool_search_folders(const ToolInfo& info) {
    std::vector<fs::path> folders;
    if (auto program = program_folder())
        folders.push_back(*program / "tools");
    if (const char* home = env_absolute("HOME"))
        folders.push_back(fs::path(home) / ".local" / "bin");
    folders.emplace_back("/usr/local/bin");
    folders.emplace_back("/usr/bin");
    if (info.id == ToolId::seven_zip)
        folders.emplace_back("/usr/lib/7zip");
    return folders;
}

std::vector<ToolCandidate> tool_find_candidates(const ToolInfo& info) {
    std::vector<ToolCandidate> found;
    if (!info.available)
        return found;
    std::vector<std::vector<std::string>> kept_keys;
    std::vector<fs::path> kept;
    for (const fs::path& folder : tool_search_folders(info)) {
        for (std::string_view name : info.names) {
            fs::path p = folder / name;
            if (!is_regular_following_links(p) || !tool_is_binary_executable(p))
                continue;
            // Duplicates are judged by path spelling, not by file identity, so two links to one
            // program both remain in the list.
            auto key = path_components(p.native());
            if (std::find(kept_keys.begin(), kept_keys.end(), key) != kept_keys.end())
                continue;
            kept_keys.push_back(std::move(key));
            kept.push_back(std::move(p));
        }
    }
    for (fs::path& p : kept) {
        // The version must be read before the path is moved into the candidate.
        const auto version = tool_detect_7zip_version(p);
        ToolCandidate c;
        c.path = std::move(p);
        if (version)
            c.version = tool_version_text(version->major, version->minor);
        // A candidate that fails the version rule is still returned, marked by this flag.
        c.version_ok = tool_version_ok(info, version);
        found.push_back(std::move(c));
    }
    return found;
}

bool tool_is_binary_executable(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // One execute bit for owner, group or others is enough; this does not ask whether the current
    // user may run the file.
    if ((st.st_mode & 0111) == 0)
        return false;
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    char head[2];
    const ssize_t n = ::read(fd.get(), head, sizeof head);
    if (n != 2)
        return true;
    // "#!" marks a script, whose real work is done by an interpreter that the fingerprint would
    // not cover.
    return !(head[0] == '#' && head[1] == '!');
}

std::optional<ToolVersion> tool_detect_7zip_version(const fs::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    // Grow with the file instead of reserving the whole limit: executables are a few MiB.
    std::string buf;
    std::size_t used = 0;
    while (used < kBannerScanLimit) {
        // The buffer starts at 1 MiB and doubles up to the limit. A 3 MiB file is read as 1 MiB, 1
        // MiB, then 1 MiB into 2 MiB of room, and that short count ends the loop.
        if (buf.size() - used < kHashBlock)
            buf.resize(std::min(kBannerScanLimit, std::max<std::size_t>(buf.size() * 2, 1u << 20)));
        const std::size_t room = buf.size() - used;
        const auto n = util::read_full(fd.get(), {reinterpret_cast<std::uint8_t*>(buf.data() + used), room});
        if (!n.ok())
            return std::nullopt;
        used += *n;
        if (*n < room)
            break;
    }
    const std::string_view data(buf.data(), used);
    constexpr std::string_view kMark = "7-Zip";
    // The mark can also occur in text without a version, so the search moves on until a tail
    // parses; the first that does wins.
    for (std::size_t at = data.find(kMark); at != std::string_view::npos; at = data.find(kMark, at + 1)) {
        if (auto v = parse_banner_tail(data.substr(at + kMark.size())))
            return v;
    }
    return std::nullopt;
}

// Without a minimum even an unknown version passes; with one, an unknown version fails.
bool tool_version_ok(const ToolInfo& info, const std::optional<ToolVersion>& version) {
    if (!info.min_version)
        return true;
    return version && *version >= *info.min_version;
}

std::string tool_version_text(std::uint16_t major, std::uint16_t minor) {
    // The minor is padded to two digits, so {25, 0} becomes "25.00".
    return fmt::format("{}.{:02}", major, minor);
}

std::string tool_version_unknown() {
    return "(unknown version)";
}

Result<std::string> tool_fingerprint(const fs::path& path) {
    KESRA_TRY_ASSIGN(fd, open_for_reading(path));
    return fingerprint_fd(fd.get());
}

Result<std::vector<PinnedFile>> tool_record_build(const ToolInfo& info, const fs::path& path) {
    KESRA_TRY_ASSIGN(sha, tool_fingerprint(path));
    return pins_with_exe(info, path, std::move(sha));
}

bool tool_pins_match(std::span<const PinnedFile> stored, std::span<const PinnedFile> current) {
    // An empty stored list matches nothing, so a tool without a record is not accepted. The
    // four-iterator std::equal also compares lengths, and order counts.
    return !stored.empty() && std::equal(stored.begin(), stored.end(), current.begin(), current.end());
}

bool tool_record_matches(const ToolInfo& info, const fs::path& path, std::span<const PinnedFile> stored) {
    auto pins = tool_record_build(info, path);
    return pins.ok() && tool_pins_match(stored, *pins);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
CheckedTool::CheckedTool(CheckedTool&& o) noexcept
    : info_(o.info_), path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

CheckedTool& CheckedTool::operator=(CheckedTool&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        info_ = o.info_;
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

CheckedTool::~CheckedTool() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<CheckedTool> tool_open_checked(const ToolInfo& info, const fs::path& path,
                                      std::span<const PinnedFile> stored, ArchiveFormat format) {
    // Open, read, companion and mismatch failures all become this one error, so callers handle a
    // single outcome.
    auto changed = [&] { return CoreError::external_tool_changed(std::string(info.name), format); };
    auto fd = open_for_reading(path);
    if (!fd.ok())
        return changed();
    // Hashing the open descriptor instead of the path means a file swapped in under the same name
    // afterwards is not the one held.
    auto sha = fingerprint_fd(fd->get());
    if (!sha.ok())
        return changed();
    auto pins = pins_with_exe(info, path, std::move(*sha));
    if (!pins.ok() || !tool_pins_match(stored, *pins))
        return changed();
    // release() hands the descriptor over; otherwise both owners would close it.
    return CheckedTool(info, path, fd->release());
}

} // namespace kesra
