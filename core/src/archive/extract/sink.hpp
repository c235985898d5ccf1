// The write sink: the one way an extraction source creates files and folders. It writes below a
// fresh staging folder, enforces cancellation, the entry limit, duplicate and case rules, the
// declared sizes, the total limit and both ratio limits before a chunk reaches the disk, sets
// times, reports progress and lowers the job's disk-space claim.
// Every relative path it is given comes from safe_entry_path; it creates no links.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/codecs/dos_time.hpp"
#include "kesra/extract.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"
#include "util/fd.hpp"

namespace kesra::extract {

inline constexpr std::size_t kCopyBufferSize = 1 << 20;
inline constexpr std::uint64_t kMinRatioBase = 1 << 20;

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

struct EntryMeta {
    std::optional<std::uint64_t> declared;   // the uncompressed size the archive states
    std::optional<std::uint64_t> compressed; // the stored size of this entry alone
    std::optional<FileTime> modified;
};

// Fills the buffer: the bytes read, 0 at the end, or the source's own error.
using EntryRead = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
// Turns a read error of the source into the error the extraction reports.
using ReadErrorMapping = CoreError (*)(CoreError);

struct SinkSetup {
    const ExtractOptions& options;
    JobReporter& reporter;
    const CancelFlag& cancel;
    std::optional<std::uint64_t> ratio_base; // taken as at least 1 MiB
    bool entry_limit = true;                 // count entries against max_entries while writing
    bool byte_progress = true;               // report every accepted chunk with advance
    // Small files, checked and read on the job's thread, are created and written on the shared
    // pool; the source then calls sink_settle before it reports any outcome or removes staging.
    bool write_behind = false;
};

// What a sink leaves for the placing step.
struct SinkResults {
    std::vector<RenamedEntry> renamed;
    std::vector<std::string> skipped_links;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t skipped_mac = 0;
    std::set<std::string> replaceable; // staged files the placing step never takes for newer
};

class WriteBehind;

class ExtractSink {
public:
    // Over the open staging folder `root`, which the sink does not own.
    ExtractSink(int root, const SinkSetup& setup);
    ~ExtractSink();
    ExtractSink(const ExtractSink&) = delete;
    ExtractSink& operator=(const ExtractSink&) = delete;

    int root() const { return root_; }
    std::uint64_t total_written() const { return total_written_; }
    std::uint64_t entry_count() const { return entry_count_; }
    const std::set<std::string>& untimed() const { return untimed_; }
    const std::map<std::string, std::string>& redirects() const { return redirects_; }
    void note_skipped_mac() { ++skipped_mac_; }

    // The sink's lists, once every file is on disk (see sink_settle); the sink is spent afterwards.
    SinkResults take_results();

    friend void sink_begin_entry(ExtractSink& sink, std::string_view stored, bool tidied, bool changed,
                                 std::string_view path);
    friend Status sink_make_dir(ExtractSink& sink, std::string_view path);
    friend Status sink_write_file(ExtractSink& sink, std::string_view path, const EntryMeta& meta,
                                  const EntryRead& read, ReadErrorMapping map_error);
    friend void sink_skip_link(ExtractSink& sink, std::string_view stored);
    // Waits until every file written behind the job's thread is on disk, and gives the outcome the
    // extraction has: the failure of the first of them in archive order that failed, else `outcome`.
    // Every source that turns write_behind on passes each outcome through it, since a later entry's
    // error must not hide an earlier file's.
    Status sink_settle(ExtractSink& sink, Status outcome = ok_status());
    friend Status sink_settle(ExtractSink& sink, Status outcome);

private:
    using SharedFd = std::shared_ptr<const util::UniqueFd>;
    struct Created {
        util::UniqueFd fd;
        std::string path; // the final relative path
    };
    // An open folder of staging; `keep` holds it open for writes behind (empty for the root).
    struct Folder {
        int fd = -1;
        SharedFd keep;
    };
    Status count_entry();
    // The name rules of a new file: its final relative path.
    Result<std::string> claim_path(std::string_view asked);
    Result<Created> create_file(std::string_view path);
    // The open folder at a staged path, made when missing.
    Result<Folder> parent_dir(std::string_view folder);
    Status check_chunk(std::string_view path, const EntryMeta& meta, std::uint64_t entry_total, std::uint64_t n);
    void finish_file(Created& file, const EntryMeta& meta);
    Status write_whole_file(std::string_view path, const EntryMeta& meta, const EntryRead& read,
                            ReadErrorMapping map_error);
    Status write_small_file(std::string_view path, const EntryMeta& meta, const EntryRead& read,
                            ReadErrorMapping map_error);
    // Once every file written behind the job's thread is on disk: the failure of the first of them
    // that failed, else `outcome`.
    Status settled(Status outcome);
    // An outcome of the job's thread in archive order: a failure waits as settled does.
    Status ordered(Status outcome);

    int root_;
    const ExtractOptions& options_;
    JobReporter& reporter_;
    const CancelFlag& cancel_;
    std::optional<std::uint64_t> ratio_base_;
    std::optional<std::uint64_t> entry_limit_;
    bool byte_progress_;
    std::uint64_t total_limit_;
    std::vector<std::uint8_t> buffer_;
    // The open folders from the staging root down to the last one written to, at most 64 deep
    // (entries come in folder order, so most need no lookup), and that folder when deeper.
    struct HeldFolder {
        std::string name;
        SharedFd fd;
    };
    std::vector<HeldFolder> held_;
    std::string deep_path_;
    SharedFd deep_fd_;

    std::vector<RenamedEntry> renamed_;
    std::vector<std::string> skipped_links_;
    std::optional<std::string> current_from_;
    bool current_tidied_ = false;
    std::unordered_map<std::string, std::optional<std::string>> case_map_; // fold key -> path handed out
    std::map<std::string, std::string> redirects_;
    std::set<std::string> untimed_;
    std::set<std::string> repaired_;
    std::uint64_t total_written_ = 0;
    std::uint64_t entry_count_ = 0;
    std::uint64_t skipped_mac_ = 0;
    // Declared last: it waits for its files before anything they use goes away.
    std::unique_ptr<WriteBehind> behind_;
};

void sink_begin_entry(ExtractSink& sink, std::string_view stored, bool tidied, bool changed, std::string_view path);
Status sink_make_dir(ExtractSink& sink, std::string_view path);
Status sink_write_file(ExtractSink& sink, std::string_view path, const EntryMeta& meta, const EntryRead& read,
                       ReadErrorMapping map_error);
void sink_skip_link(ExtractSink& sink, std::string_view stored);
// Waits until every file written behind the job's thread is on disk, and gives the outcome the
// extraction has: the failure of the first of them in archive order that failed, else `outcome`.
// Every source that turns write_behind on passes each outcome through it, since a later entry's
// error must not hide an earlier file's.
Status sink_settle(ExtractSink& sink, Status outcome = ok_status());

// The sizes an archive declares, held against the limits the sink applies while writing, so that
// a bomb its headers already show is refused before anything is written; the sink still checks
// what is written, since declared sizes can lie. The total against the size limit ("archive
// expands to N bytes, above the L-byte limit"):
Status check_declared_size(const ExtractOptions& options, std::uint64_t total);
// one entry against its packed size, as the sink measures an entry:
Status check_declared_entry(const ExtractOptions& options, std::string_view path, std::uint64_t declared,
                            std::uint64_t compressed);
// and the total against the archive-wide ratio over `ratio_base` (taken as at least 1 MiB).
Status check_declared_ratio(const ExtractOptions& options, std::uint64_t total, std::uint64_t ratio_base);

// The read error mapping of sources without one of their own: CORRUPT_ARCHIVE damaged with the
// error's text; I/O and archive errors pass unchanged.
CoreError sink_default_read_error(CoreError error);

// A local calendar time (as ZIP and CAB store it) as seconds since 1970 UTC, with the offset in
// force at that moment; an offset the system cannot give, or of 26 hours or more, counts as 0.
std::int64_t local_datetime_to_unix(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                    unsigned second);

// A DOS date and time (ZIP, RAR 4, CAB) as the moment it stands for here; nothing before 1970.
std::optional<FileTime> local_file_time(const codecs::DosTime& t);

} // namespace kesra::extract
