// The work queue file, work/queue.json in the data directory: the jobs that waited for a free slot,
// each as a Waiting record with the Replay that makes the job again, so that work handed over but
// never started survives the program's end. Written compactly (one array, no spaces, no final line
// break) through queue.json.tmp: created 0600, synced, renamed over the file, folder synced. Read
// once at start by a strict reader. The writer's caller is the scheduler (registry.hpp), which
// holds its lock while it writes; what happens to the records read is interrupted.hpp's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jobs/payloads.hpp"

namespace kesra::app {

// The kinds of work a replay makes, in wire order.
struct ReplayCompress {
    std::vector<std::string> paths;
    OrderedJson opts; // the request's CompressOpts as JSON, without a password
    bool operator==(const ReplayCompress&) const = default;
};
struct ReplayCompressEach {
    std::vector<std::string> paths;
    OrderedJson opts;
    bool operator==(const ReplayCompressEach&) const = default;
};
struct ReplayExtract {
    std::string path;
    std::optional<std::string> dest_dir{};
    std::optional<bool> flat{};
    bool operator==(const ReplayExtract&) const = default;
};
struct ReplayPdfProtect {
    std::vector<std::string> paths;
    OrderedJson opts; // the request's PdfOpts as JSON, without a password
    bool operator==(const ReplayPdfProtect&) const = default;
};
struct ReplayPdfUnprotect {
    std::string path;
    std::optional<std::string> out_dir{};
    bool operator==(const ReplayPdfUnprotect&) const = default;
};

using Replay = std::variant<ReplayCompress, ReplayCompressEach, ReplayExtract, ReplayPdfProtect, ReplayPdfUnprotect>;

// "compress", "compress_each", "extract", "pdf_protect", "pdf_unprotect".
std::string_view replay_kind_name(const Replay& replay);

// One waiting job as the file keeps it.
struct Waiting {
    std::uint32_t v = 1;
    Replay replay;
    std::string accepted_at; // clock_now_text when the job began to wait
    bool operator==(const Waiting&) const = default;
};

// {"v", "replay": {"kind", ...its members}, "accepted_at"}
OrderedJson waiting_to_json(const Waiting& waiting);
// The file's whole text: the records as one compact array.
std::string queue_file_text(const std::vector<Waiting>& records);

// What reading the file found.
enum class QueueFileRead : std::uint8_t {
    missing, // no file, or it could not be read: nothing changed
    newer,   // a record of a newer version: kept for that version
    damaged, // not a list of records: deleted
    read,    // the records; the file stays until they are recorded (interrupted.hpp)
};

struct QueueFileContents {
    QueueFileRead state = QueueFileRead::missing;
    std::vector<Waiting> records;
};

// Parses the file's text: the version check over any array, then the strict reading of every
// record. A fault anywhere gives damaged, with no records.
QueueFileContents queue_file_parse(std::string_view text);

std::filesystem::path queue_file_path(const std::filesystem::path& data_dir);

// A larger file is damaged without being read.
inline constexpr std::uintmax_t kQueueFileMaxBytes = 16u * 1024 * 1024;

// Reads <data_dir>/work/queue.json, a regular file only; deletes it when it is damaged.
QueueFileContents queue_file_load(const std::filesystem::path& data_dir);

// Writes the records (or deletes the file when there are none). Never fails and reports nothing:
// a write that fails leaves the file as it was.
void queue_file_write(const std::filesystem::path& data_dir, const std::vector<Waiting>& records);

// Told each step the queue file passes ("written": the temporary file is complete, not yet renamed;
// "read": the take-over at start has read it): where the crash tests stop the process. The
// program's own definition does nothing; the test build of the program links one of its own in its
// place (app/tests/probe_jobs.cpp).
void queue_file_step(std::string_view step);

} // namespace kesra::app
