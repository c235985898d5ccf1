#include "archive/extract/sink.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/extract/tree.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/space_claim.hpp"
#include "util/fuzz_costs.hpp"
#include "util/unicode_text.hpp"
#include "util/work_pool.hpp"

namespace kesra::extract {
namespace {

constexpr unsigned kMaxCaseNumber = 10000;
constexpr std::size_t kHeldFolders = 64;

CoreError unsafe(IssueReason reason, std::string_view message, std::string_view path) {
    return CoreError::unsafe_archive(entry_issue(reason, message, path));
}

CoreError unsafe_no_entry(IssueReason reason, std::string message) {
    return CoreError::unsafe_archive(ArchiveIssue{reason, std::nullopt, std::move(message), nullptr});
}

int os_error_of(const CoreError& error) {
    const IoError* io = error.cause();
    return io ? io->os_error : 0;
}

// A name the file system cannot take is the entry's fault: the error names it.
CoreError name_refused(int err, std::string_view path) {
    IoError failed = IoError::from_errno(err);
    failed.detail = names_display_escape(path) + ": " + failed.text();
    failed.os_error = 0;
    return CoreError::io(std::move(failed));
}

// Making the folder `path` failed: a file the archive wrote under that name (`file_there`) is a
// conflict of the archive's own names, a name too long for the file system is named; the rest
// (a link planted in staging, say) stays as it was.
CoreError folder_error(CoreError error, std::string_view path, bool file_there) {
    const int err = os_error_of(error);
    if (err == ENOTDIR && file_there)
        return unsafe(IssueReason::duplicate, "duplicate entry", path);
    if (err == ENAMETOOLONG)
        return name_refused(err, path);
    return error;
}

CoreError archive_ratio_refusal(std::uint64_t max_ratio) {
    return unsafe_no_entry(IssueReason::ratio,
                           fmt::format("expands more than {} times its size (possible decompression bomb)", max_ratio));
}

bool entry_ratio_exceeded(std::uint64_t bytes, std::uint64_t compressed, std::uint64_t max_ratio) {
    return compressed >= kMinRatioBase && bytes / compressed > max_ratio;
}

CoreError entry_ratio_refusal(std::uint64_t max_ratio, std::string_view path) {
    return unsafe(IssueReason::ratio, fmt::format("compression ratio above {} (possible ZIP bomb)", max_ratio), path);
}

// True when the folder holds exactly `name` (as opposed to a form the file system matched).
bool folder_holds(int dir, std::string_view name) {
    DIR* d = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!d)
        return true;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (name == e->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Creates `name` in `dir`, which must not hold it yet; a name there already is a duplicate of
// the archive's own, or another form of the name the file system took for it.
Result<util::UniqueFd> create_exclusive(int dir, const std::string& name, std::string_view path) {
    util::UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd)
        return fd;
    const int err = errno;
    if (err == ENAMETOOLONG)
        return name_refused(err, path);
    if (err != EEXIST)
        return CoreError::io_errno(err);
    if (folder_holds(dir, name))
        return unsafe(IssueReason::duplicate, "duplicate entry", path);
    return unsafe(IssueReason::case_collision, "duplicate entry", path);
}

// Makes the folder `name` in `dir` unless it is there, and opens it; `path` is its staged path,
// which a failure names.
Result<util::UniqueFd> make_level(int dir, std::string_view name, std::string_view path) {
    auto fd = make_dir_at(dir, name);
    if (fd.ok())
        return fd;
    struct stat st {};
    const bool file_there =
        ::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    return folder_error(std::move(fd).error(), path, file_there);
}

std::size_t folder_depth(std::string_view folder) {
    return folder.empty() ? 0 : static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

void set_modified(int fd, const FileTime& t) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t.seconds), static_cast<long>(t.nanoseconds)}};
    (void)::futimens(fd, times); // a time that cannot be set is no failure
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

// Files and folders made on the shared pool behind the job's thread, which has counted, named,
// checked and read each of them already; what is left is to make the folders, then to create,
// write, date and close each file. Entries come in batches of one folder, made in order by one
// worker, so that workers seldom wait for the same folder; each entry carries its place in the
// archive, so that the failure reported is the first in archive order. Batches waiting and their
// bytes are bounded, and so are the open folders kept for later batches.
class WriteBehind {
public:
    using SharedFd = std::shared_ptr<const util::UniqueFd>;
    struct File {
        std::string folder; // below the root, "" for the root itself
        SharedFd keep;      // when set, that folder, already open
        std::string name;   // empty for a folder entry: the folder is made and nothing more
        std::string path;
        std::vector<std::uint8_t> data;
        std::optional<FileTime> modified;
    };

    WriteBehind(int root, const CancelFlag& cancel)
        : root_(root), cancel_(cancel),
          max_batches_(std::clamp<std::size_t>(4 * util::WorkPool::shared().threads(), 8, 256)) {}

    bool failed() const { return failed_at_.load(std::memory_order_acquire) != kNone; }
    // Nothing waits to be written: settle ran since the last entry.
    bool idle() const { return batch_.files.empty() && batches_.load(std::memory_order_acquire) == 0; }

    void submit(File file) {
        if (!batch_.files.empty() && (!joins(batch_.files.back(), file) || batch_.files.size() == kBatchFiles ||
                                      batch_.bytes + file.data.size() > kBatchBytes))
            flush();
        if (batch_.files.empty())
            batch_.first = next_;
        ++next_;
        batch_.bytes += file.data.size();
        batch_.files.push_back(std::move(file));
    }

    Status settle() {
        flush();
        tasks_.wait_idle();
        std::lock_guard lock(mutex_);
        if (first_failure_)
            return first_failure_->second;
        return ok_status();
    }

private:
    static constexpr std::size_t kBatchFiles = 32;
    static constexpr std::size_t kBatchBytes = 1u << 20;
    static constexpr std::size_t kMaxBytes = 32u << 20;
    static constexpr std::size_t kKeptFolders = 256;

    struct Batch {
        std::uint64_t first = 0; // the place of its first entry
        std::size_t bytes = 0;
        std::vector<File> files;
    };
    struct Open {
        int fd = -1;
        SharedFd keep;
    };

    // A file goes on in the folder of the entry before it; a folder entry goes on from any entry,
    // so that a run of folders is made by one worker rather than raced for their parents' locks.
    static bool joins(const File& last, const File& next) {
        return next.name.empty() || (last.folder == next.folder && last.keep == next.keep);
    }

    void flush() {
        if (batch_.files.empty())
            return;
        const std::size_t bytes = batch_.bytes;
        tasks_.wait([&] {
            const std::size_t batches = batches_.load(std::memory_order_acquire);
            return failed() || batches == 0 ||
                   (batches < max_batches_ && bytes_.load(std::memory_order_acquire) + bytes <= kMaxBytes);
        });
        batches_.fetch_add(1, std::memory_order_acq_rel);
        bytes_.fetch_add(bytes, std::memory_order_acq_rel);
        tasks_.run([this, b = std::move(batch_)]() mutable { write(b); });
        batch_ = Batch{};
    }

    void fail(std::uint64_t order, CoreError error) {
        std::lock_guard lock(mutex_);
        if (!first_failure_ || order < first_failure_->first) {
            first_failure_.emplace(order, std::move(error));
            failed_at_.store(order, std::memory_order_release);
        }
    }

    void write(Batch& b) {
        // Entries after a failed one are left out; those before it are written, as one at a time would.
        Result<Open> folder = Open{};
        const File* in = nullptr; // the entry whose folder is open
        for (std::size_t i = 0; i < b.files.size() && b.first + i < failed_at_.load(std::memory_order_acquire); ++i) {
            const File& f = b.files[i];
            if (f.name.empty() || !in || in->folder != f.folder || in->keep != f.keep) {
                folder = f.keep ? Result<Open>(Open{f.keep->get(), f.keep}) : open(f.folder);
                in = &f;
                if (!folder.ok()) {
                    fail(b.first + i, std::move(folder).error());
                    break;
                }
            }
            if (f.name.empty())
                continue;
            Status done = cancel_.load() ? Status(CoreError::cancelled()) : write_file(folder->fd, f);
            if (!done.ok())
                fail(b.first + i, std::move(done).error());
        }
        const std::size_t bytes = b.bytes;
        b = Batch{};
        bytes_.fetch_sub(bytes, std::memory_order_acq_rel);
        batches_.fetch_sub(1, std::memory_order_acq_rel);
    }

    // The folder below the root, its missing levels made; the levels are kept open for the batches
    // after. Two workers may make the same level: a folder that exists is fine.
    Result<Open> open(const std::string& folder) {
        if (folder.empty())
            return Open{root_, nullptr};
        SharedFd at;
        std::size_t have = 0; // the length of the part already open
        {
            std::lock_guard lock(folders_mutex_);
            for (std::size_t end = folder.size(); end > 0;) {
                const auto found = folders_.find(folder.substr(0, end));
                if (found != folders_.end()) {
                    at = found->second;
                    have = end;
                    break;
                }
                const std::size_t slash = folder.rfind('/', end - 1);
                end = slash == std::string::npos ? 0 : slash;
            }
        }
        for (std::size_t pos = have == 0 ? 0 : have + 1; pos < folder.size();) {
            const std::size_t slash = std::min(folder.find('/', pos), folder.size());
            const std::string part = folder.substr(pos, slash - pos);
            pos = slash + 1;
            if (part.empty())
                continue;
            KESRA_TRY_ASSIGN(fd, make_level(at ? at->get() : root_, part, std::string_view(folder).substr(0, slash)));
            at = std::make_shared<const util::UniqueFd>(std::move(fd));
            std::lock_guard lock(folders_mutex_);
            if (folders_.size() >= kKeptFolders)
                folders_.clear();
            folders_.emplace(folder.substr(0, slash), at);
        }
        return Open{at->get(), at};
    }

    static Status write_file(int dir, const File& f) {
        KESRA_TRY_ASSIGN(fd, create_exclusive(dir, f.name, f.path));
        KESRA_TRY(util::write_full(fd.get(), std::span<const std::uint8_t>(f.data)));
        if (f.modified)
            set_modified(fd.get(), *f.modified);
        return ok_status();
    }

    int root_;
    const CancelFlag& cancel_;
    std::size_t max_batches_;
    Batch batch_; // the job's thread's own
    std::uint64_t next_ = 0;
    std::atomic<std::size_t> batches_{0};
    std::atomic<std::size_t> bytes_{0};
    static constexpr std::uint64_t kNone = UINT64_MAX;
    std::atomic<std::uint64_t> failed_at_{kNone}; // the place of the first failure so far
    std::mutex mutex_;
    std::optional<std::pair<std::uint64_t, CoreError>> first_failure_;
    std::mutex folders_mutex_;
    std::unordered_map<std::string, SharedFd> folders_;
    // Declared last, so that it waits for the entries before anything they use goes away.
    util::TaskGroup tasks_;
};

ExtractSink::ExtractSink(int root, const SinkSetup& setup)
    : root_(root), options_(setup.options), reporter_(setup.reporter), cancel_(setup.cancel),
      byte_progress_(setup.byte_progress), total_limit_(setup.options.size_limit()),
      // A fuzz run extracts small inputs many times: clearing a megabyte per run is most of its time.
      buffer_(fuzz_costs::pick<std::size_t>(kCopyBufferSize, 64u << 10)) {
    if (setup.ratio_base)
        ratio_base_ = std::max(*setup.ratio_base, kMinRatioBase);
    if (setup.entry_limit)
        entry_limit_ = setup.options.max_entries;
    if (setup.write_behind)
        behind_ = std::make_unique<WriteBehind>(root, setup.cancel);
}

ExtractSink::~ExtractSink() = default;

Status ExtractSink::settled(Status outcome) {
    if (!behind_)
        return outcome;
    Status earlier = behind_->settle();
    return earlier.ok() ? std::move(outcome) : std::move(earlier);
}

Status ExtractSink::ordered(Status outcome) {
    return outcome.ok() ? std::move(outcome) : settled(std::move(outcome));
}

Status sink_settle(ExtractSink& sink, Status outcome) {
    return sink.settled(std::move(outcome));
}

SinkResults ExtractSink::take_results() {
    KESRA_CHECK(!behind_ || behind_->idle(), "the sink's results taken before its files were settled");
    SinkResults r;
    r.renamed = std::move(renamed_);
    r.skipped_links = std::move(skipped_links_);
    r.entries = entry_count_;
    r.bytes = total_written_;
    r.skipped_mac = skipped_mac_;
    // Without a time from the archive a staged file carries the time of extraction, which says
    // nothing about being newer than what the destination holds.
    r.replaceable = untimed_;
    return r;
}

void sink_begin_entry(ExtractSink& sink, std::string_view stored, bool tidied, bool changed, std::string_view path) {
    if (changed) {
        sink.repaired_.emplace(path);
        sink.current_from_ = names_display_escape(stored);
        sink.current_tidied_ = tidied;
    } else {
        sink.current_from_.reset();
        sink.current_tidied_ = false;
    }
}

void sink_skip_link(ExtractSink& sink, std::string_view stored) {
    sink.skipped_links_.push_back(names_display_escape(stored));
}

Status ExtractSink::count_entry() {
    ++entry_count_;
    if (entry_limit_ && entry_count_ > *entry_limit_) {
        const std::uint64_t limit = *entry_limit_;
        // No question after a file that already failed.
        KESRA_TRY(settled(ok_status()));
        if (!reporter_.confirm_many(limit, false))
            return CoreError::too_many_entries(limit, false);
        entry_limit_.reset();
    }
    return ok_status();
}

Status sink_make_dir(ExtractSink& sink, std::string_view path) {
    sink.current_from_.reset();
    sink.current_tidied_ = false;
    Status made = sink.count_entry();
    if (made.ok() && sink.behind_ && folder_depth(path) <= kHeldFolders) {
        if (sink.behind_->failed())
            return sink.settled(ok_status());
        sink.behind_->submit(WriteBehind::File{std::string(path), nullptr, {}, std::string(path), {}, std::nullopt});
        return ok_status();
    }
    if (made.ok()) {
        auto folder = sink.parent_dir(path); // kept open: the folder's files come next
        if (!folder.ok())
            made = std::move(folder).error();
    }
    return sink.ordered(std::move(made));
}

Result<std::string> ExtractSink::claim_path(std::string_view asked) {
    if (cancel_.load())
        return CoreError::cancelled();
    KESRA_TRY(count_entry());
    std::optional<std::string> from = std::exchange(current_from_, std::nullopt);
    const bool tidied = std::exchange(current_tidied_, false);

    std::string path(asked);
    std::string key = util::fold_key(path);
    const auto found = case_map_.find(key);
    if (found == case_map_.end()) {
        case_map_.emplace(std::move(key), path);
        if (from && tidied)
            renamed_.push_back({*from, path});
    } else {
        if (found->second && *found->second == path && repaired_.count(path) == 0)
            return unsafe(IssueReason::duplicate, "duplicate entry", path);
        const auto [folder, leaf] = split_parent(asked);
        const auto [stem, ext] = split_stem(leaf);
        std::string candidate;
        unsigned n = 2;
        for (; n < kMaxCaseNumber; ++n) {
            candidate = folder.empty() ? numbered_name(stem, ext, n)
                                       : fmt::format("{}/{}", folder, numbered_name(stem, ext, n));
            key = util::fold_key(candidate);
            if (case_map_.count(key) == 0)
                break;
        }
        if (n == kMaxCaseNumber)
            return unsafe(IssueReason::case_collision, "too many names that differ only in case", path);
        case_map_.emplace(std::move(key), std::nullopt);
        renamed_.push_back({from ? *from : path, candidate});
        redirects_[path] = candidate;
        path = std::move(candidate);
    }
    reporter_.set_current(path);
    return path;
}

Result<ExtractSink::Created> ExtractSink::create_file(std::string_view asked) {
    KESRA_TRY_ASSIGN(path, claim_path(asked));
    const auto [folder, leaf] = split_parent(path);
    KESRA_TRY_ASSIGN(dir, parent_dir(folder));
    KESRA_TRY_ASSIGN(fd, create_exclusive(dir.fd, std::string(leaf), path));
    return Created{std::move(fd), std::move(path)};
}

Result<ExtractSink::Folder> ExtractSink::parent_dir(std::string_view folder) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= folder.size();) {
        const std::size_t slash = std::min(folder.find('/', at), folder.size());
        if (slash > at)
            parts.push_back(folder.substr(at, slash - at));
        at = slash + 1;
    }
    if (parts.size() > kHeldFolders && deep_fd_ && folder == deep_path_)
        return Folder{deep_fd_->get(), deep_fd_};
    std::size_t common = 0;
    while (common < held_.size() && common < parts.size() && held_[common].name == parts[common])
        ++common;
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(common), held_.end());
    for (std::size_t i = common; i < parts.size() && i < kHeldFolders; ++i) {
        const int at = held_.empty() ? root_ : held_.back().fd->get();
        const auto end = static_cast<std::size_t>(parts[i].data() + parts[i].size() - folder.data());
        KESRA_TRY_ASSIGN(fd, make_level(at, parts[i], folder.substr(0, end)));
        held_.push_back({std::string(parts[i]), std::make_shared<const util::UniqueFd>(std::move(fd))});
    }
    if (parts.size() <= kHeldFolders)
        return held_.empty() ? Folder{root_, nullptr} : Folder{held_.back().fd->get(), held_.back().fd};
    // Deeper folders are opened from the last held one and only the last of them is kept.
    deep_fd_.reset();
    const std::size_t skip = static_cast<std::size_t>(parts[kHeldFolders].data() - folder.data());
    auto fd = make_dirs_at(held_.back().fd->get(), folder.substr(skip));
    if (!fd.ok())
        return folder_error(std::move(fd).error(), folder, false);
    deep_fd_ = std::make_shared<const util::UniqueFd>(std::move(fd).value());
    deep_path_.assign(folder);
    return Folder{deep_fd_->get(), deep_fd_};
}

Status check_declared_size(const ExtractOptions& options, std::uint64_t total) {
    if (total > options.size_limit())
        return unsafe_no_entry(
            IssueReason::size_limit,
            fmt::format("archive expands to {} bytes, above the {}-byte limit", total, options.size_limit()));
    return ok_status();
}

Status check_declared_ratio(const ExtractOptions& options, std::uint64_t total, std::uint64_t ratio_base) {
    if (total / std::max(ratio_base, kMinRatioBase) > options.max_ratio)
        return archive_ratio_refusal(options.max_ratio);
    return ok_status();
}

Status check_declared_entry(const ExtractOptions& options, std::string_view path, std::uint64_t declared,
                            std::uint64_t compressed) {
    if (entry_ratio_exceeded(declared, compressed, options.max_ratio))
        return entry_ratio_refusal(options.max_ratio, path);
    return ok_status();
}

Status ExtractSink::check_chunk(std::string_view path, const EntryMeta& meta, std::uint64_t t, std::uint64_t n) {
    total_written_ += n;
    if (meta.declared && t > *meta.declared)
        return unsafe(IssueReason::size_mismatch, "entry larger than declared", path);
    if (total_written_ > total_limit_)
        return unsafe_no_entry(IssueReason::size_limit,
                               fmt::format("archive expands beyond the {}-byte limit", total_limit_));
    const std::uint64_t max_ratio = options_.max_ratio;
    if (meta.compressed && entry_ratio_exceeded(t, *meta.compressed, max_ratio))
        return entry_ratio_refusal(max_ratio, path);
    if (ratio_base_ && total_written_ / *ratio_base_ > max_ratio)
        return archive_ratio_refusal(max_ratio);
    if (byte_progress_)
        reporter_.advance(n);
    return ok_status();
}

void ExtractSink::finish_file(Created& file, const EntryMeta& meta) {
    if (meta.modified)
        set_modified(file.fd.get(), *meta.modified);
    else
        untimed_.insert(file.path);
    file.fd.reset();
}

// A file of known small size: read and checked whole here, then handed to the pool. When it fails,
// what the file-at-a-time order did is done here after the earlier files settled: the file is
// created (a failure to create it comes first) and given the bytes accepted before the failure.
Status ExtractSink::write_small_file(std::string_view asked, const EntryMeta& meta, const EntryRead& read,
                                     ReadErrorMapping map_error) {
    if (behind_->failed())
        return settled(ok_status());
    auto claimed = claim_path(asked);
    if (!claimed.ok())
        return settled(std::move(claimed).error());
    const std::string path = std::move(claimed).value();
    const auto [folder_path, leaf] = split_parent(path);
    WriteBehind::File file{std::string(folder_path), nullptr, std::string(leaf), path, {}, meta.modified};
    // Deep folders are made here, as the job's thread keeps them open.
    if (folder_depth(folder_path) > kHeldFolders) {
        auto folder = parent_dir(folder_path);
        if (!folder.ok())
            return settled(std::move(folder).error());
        file.keep = folder->keep;
    }
    file.data.resize(static_cast<std::size_t>(*meta.declared));
    std::uint64_t total = 0;
    Status outcome;
    for (;;) {
        if (cancel_.load()) {
            outcome = CoreError::cancelled();
            break;
        }
        // Into the file's own buffer up to its declared size; the read after it must find the end.
        const std::span<std::uint8_t> into = total < file.data.size()
                                                 ? std::span<std::uint8_t>(file.data).subspan(total)
                                                 : std::span<std::uint8_t>(buffer_);
        auto got = read(into);
        if (!got.ok()) {
            outcome = map_error(std::move(got).error());
            break;
        }
        const std::size_t n = *got;
        if (n == 0)
            break;
        Status accepted = check_chunk(path, meta, total + n, n);
        if (!accepted.ok()) {
            outcome = std::move(accepted);
            break;
        }
        total += n;
        space_claim_consume(n);
    }
    if (outcome.ok() && total < file.data.size())
        outcome = CoreError::corrupt_archive(
            entry_issue(IssueReason::truncated,
                        fmt::format("entry shorter than declared ({} of {} bytes)", total, *meta.declared), path));
    if (outcome.ok()) {
        if (!meta.modified)
            untimed_.insert(path);
        behind_->submit(std::move(file));
        return ok_status();
    }
    KESRA_TRY(settled(ok_status()));
    KESRA_TRY_ASSIGN(folder, parent_dir(folder_path));
    KESRA_TRY_ASSIGN(fd, create_exclusive(folder.fd, file.name, path));
    KESRA_TRY(util::write_full(fd.get(), std::span<const std::uint8_t>(file.data).first(total)));
    return outcome;
}

Status sink_write_file(ExtractSink& sink, std::string_view path, const EntryMeta& meta, const EntryRead& read,
                       ReadErrorMapping map_error) {
    if (sink.behind_ && meta.declared && *meta.declared <= sink.buffer_.size())
        return sink.write_small_file(path, meta, read, map_error);
    return sink.ordered(sink.write_whole_file(path, meta, read, map_error));
}

Status ExtractSink::write_whole_file(std::string_view path, const EntryMeta& meta, const EntryRead& read,
                                     ReadErrorMapping map_error) {
    KESRA_TRY_ASSIGN(file, create_file(path));
    std::uint64_t total = 0;
    for (;;) {
        if (cancel_.load())
            return CoreError::cancelled();
        auto got = read(std::span<std::uint8_t>(buffer_));
        if (!got.ok())
            return map_error(std::move(got).error());
        const std::size_t n = *got;
        if (n == 0)
            break;
        total += n;
        KESRA_TRY(check_chunk(file.path, meta, total, n));
        space_claim_consume(n);
        KESRA_TRY(util::write_full(file.fd.get(), std::string_view(reinterpret_cast<const char*>(buffer_.data()), n)));
    }
    if (meta.declared && total < *meta.declared)
        return CoreError::corrupt_archive(
            entry_issue(IssueReason::truncated,
                        fmt::format("entry shorter than declared ({} of {} bytes)", total, *meta.declared), file.path));
    finish_file(file, meta);
    return ok_status();
}

CoreError sink_default_read_error(CoreError error) {
    switch (error.code().value()) {
    case ErrorCode::Io:
    case ErrorCode::CorruptArchive:
    case ErrorCode::UnsafeArchive:
    case ErrorCode::UnsupportedArchive:
    case ErrorCode::AuthenticationFailed:
    case ErrorCode::WrongPassword:
    case ErrorCode::Cancelled:
        return error;
    default:
        return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, error.message(), nullptr});
    }
}

std::int64_t local_datetime_to_unix(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                    unsigned second) {
    const std::int64_t t = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    const auto as_time = static_cast<time_t>(t);
    std::tm local{};
    if (::localtime_r(&as_time, &local) == nullptr)
        return t;
    const long offset = local.tm_gmtoff;
    if (offset >= 26 * 3600 || offset <= -26 * 3600)
        return t;
    return t - offset;
}

std::optional<FileTime> local_file_time(const codecs::DosTime& t) {
    const std::int64_t seconds = local_datetime_to_unix(t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (seconds < 0)
        return std::nullopt;
    return FileTime{seconds, 0};
}

} // namespace kesra::extract
