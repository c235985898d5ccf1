/*
 * Keeps the waiting jobs as a JSON list in work/queue.json below the data folder. A write fills
 * and syncs a temporary file and renames it over the queue, so a reader meets either the old list
 * or the new one. A load reads up to a size cap and passes the text to queue_file_parse, which
 * accepts the whole list or none of it. File errors are not reported to the caller of a write. No
 * lock is taken here, and writes share one temporary name, so callers must keep them from
 * overlapping.
 */
#include "jobs/queue_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "kesra/json.hpp"

namespace kesra::app {

// A test build of the program links its own definition in place of this one (queue_file.hpp).
[[gnu::weak]] void queue_file_step(std::string_view) {}

namespace {

// Indexed by the position of the alternative in Replay, so the order here must match the
// variant's. The same names are stored in the file and compared in read_replay; changing one makes
// stored records unreadable.
constexpr std::array<std::string_view, 5> kKinds{"compress", "compress_each", "extract", "pdf_protect",
                                                 "pdf_unprotect"};

OrderedJson or_null(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson paths_json(const std::vector<std::string>& paths) {
    OrderedJson out = OrderedJson::array();
    for (const auto& p : paths)
        out.push_back(p);
    return out;
}

OrderedJson replay_to_json(const Replay& replay) {
    OrderedJson out = OrderedJson::object();
    out["kind"] = replay_kind_name(replay);
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ReplayExtract>) {
                out["path"] = r.path;
                out["dest_dir"] = or_null(r.dest_dir);
                out["flat"] = r.flat ? OrderedJson(*r.flat) : OrderedJson(nullptr);
            } else if constexpr (std::is_same_v<R, ReplayPdfUnprotect>) {
                out["path"] = r.path;
                out["out_dir"] = or_null(r.out_dir);
            } else {
                // Every alternative not named above lands here and must have paths and opts; one
                // of another shape needs its own branch.
                out["paths"] = paths_json(r.paths);
                out["opts"] = r.opts;
            }
        },
        replay);
    return out;
}

// ---- Reading ----

// The member given once, or nullptr when it is absent; a repeated member is a fault.
struct Member {
    bool fault = false;
    const json::Value* value = nullptr;
};
Member member(const json::Value& object, std::string_view key) {
    // Absence is no fault, so each caller decides whether it needs the member, while {"v": 1, "v":
    // 2} is refused instead of one value being picked silently.
    const std::size_t n = object.count(key);
    if (n > 1)
        return {true, nullptr};
    return {false, n == 1 ? object.last(key) : nullptr};
}

// Takes the null pointer of an absent member as a failure. An empty array gives an empty list, but
// a single item that is not text rejects the whole array.
std::optional<std::vector<std::string>> read_paths(const json::Value* value) {
    if (!value || !value->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : value->items()) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(*item.as_string());
    }
    return out;
}

// An optional text member: absent or null is none; anything but text is a fault.
bool read_optional_text(const json::Value& object, std::string_view key, std::optional<std::string>& out) {
    const Member m = member(object, key);
    if (m.fault)
        return false;
    if (!m.value || m.value->is_null())
        return true;
    if (!m.value->is_string())
        return false;
    out = *m.value->as_string();
    return true;
}

std::optional<Replay> read_replay(const json::Value& value) {
    if (!value.is_object())
        return std::nullopt;
    const Member kind = member(value, "kind");
    if (kind.fault || !kind.value || !kind.value->is_string())
        return std::nullopt;
    const std::string& name = *kind.value->as_string();
    // The kinds part by shape: these two hold one path and optional settings, the other three a
    // list of paths and opts.
    if (name == "extract" || name == "pdf_unprotect") {
        const Member path = member(value, "path");
        if (path.fault || !path.value || !path.value->is_string())
            return std::nullopt;
        if (name == "pdf_unprotect") {
            ReplayPdfUnprotect r{.path = *path.value->as_string()};
            if (!read_optional_text(value, "out_dir", r.out_dir))
                return std::nullopt;
            return r;
        }
        ReplayExtract r{.path = *path.value->as_string()};
        if (!read_optional_text(value, "dest_dir", r.dest_dir))
            return std::nullopt;
        const Member flat = member(value, "flat");
        if (flat.fault)
            return std::nullopt;
        if (flat.value && !flat.value->is_null()) {
            if (!flat.value->is_bool())
                return std::nullopt;
            r.flat = *flat.value->as_bool();
        }
        return r;
    }
    if (name != "compress" && name != "compress_each" && name != "pdf_protect")
        return std::nullopt;
    const Member paths_member = member(value, "paths");
    const Member opts = member(value, "opts");
    // opts must be present, but its JSON type is not checked. An absent paths member passes this
    // line and is refused by read_paths.
    if (paths_member.fault || opts.fault || !opts.value)
        return std::nullopt;
    auto paths = read_paths(paths_member.value);
    if (!paths)
        return std::nullopt;
    if (name == "compress")
        return ReplayCompress{std::move(*paths), json::to_nlohmann<OrderedJson>(*opts.value)};
    if (name == "compress_each")
        return ReplayCompressEach{std::move(*paths), json::to_nlohmann<OrderedJson>(*opts.value)};
    return ReplayPdfProtect{std::move(*paths), json::to_nlohmann<OrderedJson>(*opts.value)};
}

std::optional<Waiting> read_waiting(const json::Value& value) {
    if (!value.is_object())
        return std::nullopt;
    Waiting out;
    const Member v = member(value, "v");
    const Member replay = member(value, "replay");
    const Member accepted = member(value, "accepted_at");
    if (v.fault || replay.fault || accepted.fault || !replay.value || !accepted.value || !accepted.value->is_string())
        return std::nullopt;
    if (v.value) {
        // The range is checked before the cast, which would otherwise turn 4294967296 into 0.
        // Without the member, v keeps the default of Waiting.
        const auto number = v.value->as_u64();
        if (!number || *number > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        out.v = static_cast<std::uint32_t>(*number);
    }
    auto parsed = read_replay(*replay.value);
    if (!parsed)
        return std::nullopt;
    out.replay = std::move(*parsed);
    out.accepted_at = *accepted.value->as_string();
    return out;
}

// One record with v above 1 is enough: [{"v": 1}, {"v": 2}] counts as newer. Items that are no
// objects or have no such number are passed over here and left for read_waiting to judge.
bool from_newer_version(const json::Value& list) {
    for (const auto& item : list.items()) {
        if (!item.is_object())
            continue;
        const json::Value* v = item.last("v");
        if (const auto number = v ? v->as_u64() : std::nullopt; number && *number > 1)
            return true;
    }
    return false;
}

// ---- Writing ----

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // One call may take just part of the text, so the loop goes on with the rest. A signal
        // before any byte was written is a retry; a result of 0 counts as failure, so the loop
        // cannot spin.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The data folder is the user's to place; below it every step goes by descriptor and follows no
// link, so a link as work/ or as the file cannot take the queue somewhere else.
class WorkFolder {
public:
    // Any failure leaves fd_ at -1, which callers must test before they use the folder.
    explicit WorkFolder(const std::filesystem::path& data_dir, bool create) {
        if (create) {
            std::error_code ec;
            std::filesystem::create_directories(data_dir, ec);
        }
        const int data_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (data_fd < 0)
            return;
        // The result is ignored because the folder normally exists already; the openat below
        // decides whether it can be used.
        if (create)
            (void)::mkdirat(data_fd, "work", 0700);
        fd_ = ::openat(data_fd, "work", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(data_fd);
    }
    ~WorkFolder() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    int fd() const { return fd_; }
    // A rename or removal changes the folder, not the file, so the folder itself has to be synced
    // for the change to outlast a power loss.
    void sync() const { (void)::fsync(fd_); }

private:
    int fd_ = -1;
};

} // namespace

std::string_view replay_kind_name(const Replay& replay) {
    return kKinds[replay.index()];
}

OrderedJson waiting_to_json(const Waiting& waiting) {
    OrderedJson out = OrderedJson::object();
    out["v"] = waiting.v;
    out["replay"] = replay_to_json(waiting.replay);
    out["accepted_at"] = waiting.accepted_at;
    return out;
}

std::string queue_file_text(const std::vector<Waiting>& records) {
    OrderedJson list = OrderedJson::array();
    for (const auto& w : records)
        list.push_back(waiting_to_json(w));
    return json_text(list);
}

QueueFileContents queue_file_parse(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok() || !parsed->is_array())
        return {QueueFileRead::damaged, {}};
    // Must come before the records are read: a newer record may have a form that read_waiting
    // refuses, and the list would then count as damaged, which makes queue_file_load delete the
    // file.
    if (from_newer_version(*parsed))
        return {QueueFileRead::newer, {}};
    QueueFileContents out{QueueFileRead::read, {}};
    for (const auto& item : parsed->items()) {
        auto waiting = read_waiting(item);
        // The records read so far are dropped as well, so a caller does not get part of a queue.
        if (!waiting)
            return {QueueFileRead::damaged, {}};
        out.records.push_back(std::move(*waiting));
    }
    return out;
}

std::filesystem::path queue_file_path(const std::filesystem::path& data_dir) {
    return data_dir / "work" / "queue.json";
}

// Only a regular file is read, opened without blocking (a FIFO would hold the start) and without
// following a link; a file larger than the cap is damaged and goes unread.
QueueFileContents queue_file_load(const std::filesystem::path& data_dir) {
    const WorkFolder folder(data_dir, false);
    if (folder.fd() < 0)
        return {};
    const int fd = ::openat(folder.fd(), "queue.json", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat seen {};
    // The check is made on the open descriptor, so it holds for the very file that is read below,
    // even if the name is given to another one meanwhile.
    if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        ::close(fd);
        return {};
    }
    std::string text;
    bool too_large = static_cast<std::uintmax_t>(seen.st_size) > kQueueFileMaxBytes;
    bool failed = false;
    if (!too_large) {
        // The spare byte lets a file of unchanged size end without growing the buffer: for 10
        // bytes the buffer is 11, the first read may bring 10 and the next one 0. If the file grew
        // and all 11 are filled, the buffer doubles to 22, at most to one byte over the cap.
        text.resize(static_cast<std::size_t>(seen.st_size) + 1);
        std::size_t filled = 0;
        // One byte more than the cap tells a file that grew past it.
        while (filled < text.size() && filled <= kQueueFileMaxBytes) {
            const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            filled += static_cast<std::size_t>(n);
            if (filled == text.size() && filled <= kQueueFileMaxBytes)
                text.resize(std::min<std::size_t>(text.size() * 2, kQueueFileMaxBytes + 1));
        }
        too_large = filled > kQueueFileMaxBytes;
        text.resize(filled);
    }
    ::close(fd);
    // A read error says nothing about the content, so the file is not treated as damaged and stays
    // in place.
    if (failed)
        return {};
    QueueFileContents contents = too_large ? QueueFileContents{QueueFileRead::damaged, {}} : queue_file_parse(text);
    // Removing a damaged file keeps the next load from meeting it again. A newer file stays where
    // it is.
    if (contents.state == QueueFileRead::damaged && ::unlinkat(folder.fd(), "queue.json", 0) == 0)
        folder.sync();
    return contents;
}

void queue_file_write(const std::filesystem::path& data_dir, const std::vector<Waiting>& records) {
    // The folders are made just when there is something to store; an empty list removes the file
    // instead of writing an empty array.
    const WorkFolder folder(data_dir, !records.empty());
    if (folder.fd() < 0)
        return;
    if (records.empty()) {
        if (::unlinkat(folder.fd(), "queue.json", 0) == 0)
            folder.sync();
        return;
    }
    const std::string text = queue_file_text(records);
    // With O_NONBLOCK, opening a FIFO that nobody reads fails at once instead of holding the
    // caller; other special files are turned away by the S_ISREG test below.
    const int fd =
        ::openat(folder.fd(), "queue.json.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    // A temporary file left by an earlier failure keeps its mode through O_TRUNC.
    struct stat opened {};
    // The steps stop at the first failure. The fsync has to succeed before the rename, or a crash
    // could leave queue.json pointing at text that never reached the disk.
    const bool written = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::fchmod(fd, 0600) == 0 &&
                         write_all(fd, text) && ::fsync(fd) == 0;
    // close stands first in the condition, so the descriptor is released even when writing failed.
    // The old queue.json is untouched then, and the next write truncates the leftover temporary
    // file.
    if (::close(fd) != 0 || !written)
        return;
    // At this point the new text is complete under the temporary name, while queue.json is still
    // as it was.
    queue_file_step("written");
    // The rename replaces an existing queue.json in one step. If it fails, the old list stays
    // valid and the temporary file is removed.
    if (::renameat(folder.fd(), "queue.json.tmp", folder.fd(), "queue.json") != 0) {
        ::unlinkat(folder.fd(), "queue.json.tmp", 0);
        return;
    }
    folder.sync();
}

} // namespace kesra::app
