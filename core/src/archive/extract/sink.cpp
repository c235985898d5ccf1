#include "archive/extract/sink.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/extract/tree.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/space_claim.hpp"
#include "util/fuzz_costs.hpp"
#include "util/unicode_text.hpp"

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

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

ExtractSink::ExtractSink(int root, const SinkSetup& setup)
    : root_(root), options_(setup.options), reporter_(setup.reporter), cancel_(setup.cancel),
      byte_progress_(setup.byte_progress), total_limit_(setup.options.size_limit()),
      // A fuzz run extracts small inputs many times: clearing a megabyte per run is most of its time.
      buffer_(fuzz_costs::pick<std::size_t>(kCopyBufferSize, 64u << 10)) {
    if (setup.ratio_base)
        ratio_base_ = std::max(*setup.ratio_base, kMinRatioBase);
    if (setup.entry_limit)
        entry_limit_ = setup.options.max_entries;
}

SinkResults ExtractSink::take_results() {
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
        if (!reporter_.confirm_many(limit, false))
            return CoreError::too_many_entries(limit, false);
        entry_limit_.reset();
    }
    return ok_status();
}

Status sink_make_dir(ExtractSink& sink, std::string_view path) {
    sink.current_from_.reset();
    sink.current_tidied_ = false;
    KESRA_TRY(sink.count_entry());
    KESRA_TRY(sink.parent_dir(path)); // kept open: the folder's files come next
    return ok_status();
}

Result<ExtractSink::Created> ExtractSink::create_file(std::string_view asked) {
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

    const auto [folder, leaf] = split_parent(path);
    KESRA_TRY_ASSIGN(dir, parent_dir(folder));
    const std::string name(leaf);
    util::UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        const int err = errno;
        if (err == ENAMETOOLONG)
            return name_refused(err, path);
        if (err != EEXIST)
            return CoreError::io_errno(err);
        if (folder_holds(dir, name))
            return unsafe(IssueReason::duplicate, "duplicate entry", path);
        return unsafe(IssueReason::case_collision, "duplicate entry", path);
    }
    return Created{std::move(fd), std::move(path)};
}

Result<int> ExtractSink::parent_dir(std::string_view folder) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= folder.size();) {
        const std::size_t slash = std::min(folder.find('/', at), folder.size());
        if (slash > at)
            parts.push_back(folder.substr(at, slash - at));
        at = slash + 1;
    }
    if (parts.size() > kHeldFolders && deep_fd_ && folder == deep_path_)
        return deep_fd_.get();
    std::size_t common = 0;
    while (common < held_.size() && common < parts.size() && held_[common].name == parts[common])
        ++common;
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(common), held_.end());
    for (std::size_t i = common; i < parts.size() && i < kHeldFolders; ++i) {
        const int at = held_.empty() ? root_ : held_.back().fd.get();
        auto fd = make_dir_at(at, parts[i]);
        if (!fd.ok()) {
            const auto end = static_cast<std::size_t>(parts[i].data() + parts[i].size() - folder.data());
            struct stat st {};
            const bool file_there =
                ::fstatat(at, std::string(parts[i]).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            return folder_error(std::move(fd).error(), folder.substr(0, end), file_there);
        }
        held_.push_back({std::string(parts[i]), std::move(fd).value()});
    }
    if (parts.size() <= kHeldFolders)
        return held_.empty() ? root_ : held_.back().fd.get();
    // Deeper folders are opened from the last held one and only the last of them is kept.
    deep_fd_.reset();
    const std::size_t skip = static_cast<std::size_t>(parts[kHeldFolders].data() - folder.data());
    auto fd = make_dirs_at(held_.back().fd.get(), folder.substr(skip));
    if (!fd.ok())
        return folder_error(std::move(fd).error(), folder, false);
    deep_fd_ = std::move(fd).value();
    deep_path_.assign(folder);
    return deep_fd_.get();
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
    if (meta.modified) {
        const timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(meta.modified->seconds), static_cast<long>(meta.modified->nanoseconds)}};
        (void)::futimens(file.fd.get(), times); // a time that cannot be set is no failure
    } else {
        untimed_.insert(file.path);
    }
    file.fd.reset();
}

Status sink_write_file(ExtractSink& sink, std::string_view path, const EntryMeta& meta, const EntryRead& read,
                       ReadErrorMapping map_error) {
    KESRA_TRY_ASSIGN(file, sink.create_file(path));
    std::uint64_t total = 0;
    for (;;) {
        if (sink.cancel_.load())
            return CoreError::cancelled();
        auto got = read(std::span<std::uint8_t>(sink.buffer_));
        if (!got.ok())
            return map_error(std::move(got).error());
        const std::size_t n = *got;
        if (n == 0)
            break;
        total += n;
        KESRA_TRY(sink.check_chunk(file.path, meta, total, n));
        space_claim_consume(n);
        KESRA_TRY(
            util::write_full(file.fd.get(), std::string_view(reinterpret_cast<const char*>(sink.buffer_.data()), n)));
    }
    if (meta.declared && total < *meta.declared)
        return CoreError::corrupt_archive(
            entry_issue(IssueReason::truncated,
                        fmt::format("entry shorter than declared ({} of {} bytes)", total, *meta.declared), file.path));
    sink.finish_file(file, meta);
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
