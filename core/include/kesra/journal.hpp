// Job journals: the small file `work/<uuid>.json` in the data directory that a job keeps while it
// writes a temporary output or holds a pending ledger record, so that the next start can clean up
// after a process that died mid-job. Here: the note format, writing and removing a job's journal,
// listing and reading journals, whether a journal's writer still runs, and which temporary a dead
// writer left behind. Not here: settling records in the ledger (start-up recovery does that).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/ledger_record.hpp"
#include "kesra/result.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// The folder below the data directory that holds the journals (and the desktop's queue file).
inline constexpr std::string_view kJournalFolderName = "work";
inline constexpr std::string_view kQueueFileName = "queue.json";

// Where a job is moving its finished output, and what it knows of it.
struct Placing {
    std::filesystem::path target;
    std::string sha256;      // hexadecimal, as the job computed it
    std::string fingerprint; // the archive fingerprint the job will record
    bool verified = false;

    bool operator==(const Placing&) const = default;
};

// The ledger record a job holds in status pending.
struct RecordNote {
    Uuid id;
    RecordFormat format = RecordFormat::zip;
    std::optional<Placing> placing;

    bool operator==(const RecordNote&) const = default;
};

// The content of one journal.
struct Note {
    std::uint32_t v = 1;
    std::uint32_t pid = 0;
    // The writer's start time in clock ticks since boot (/proc/<pid>/stat), so that another
    // process that later got the same pid is not taken for the writer. None in journals that
    // lack it, or when the writer could not read it.
    std::optional<std::uint64_t> pid_start;
    std::optional<std::filesystem::path> path; // the temporary file or folder the job writes
    std::optional<RecordNote> record;

    // v 1 with the current process's id and start time; no path, no record.
    static Note for_this_process();

    bool operator==(const Note&) const = default;
};

// A job's handle on its journal. A guard without a file behaves the same, but never touches the
// disk. Dropping the guard removes the journal file.
class JournalGuard {
public:
    JournalGuard(std::optional<std::filesystem::path> file, Note note);
    JournalGuard(JournalGuard&& o) noexcept;
    JournalGuard& operator=(JournalGuard&& o) noexcept;
    JournalGuard(const JournalGuard&) = delete;
    JournalGuard& operator=(const JournalGuard&) = delete;
    ~JournalGuard();

    const std::optional<std::filesystem::path>& file() const { return file_; }
    const Note& note() const { return note_; }
    Note& note() { return note_; }

private:
    friend void journal_guard_drop(JournalGuard&& guard);
    friend void journal_guard_keep(JournalGuard&& guard);
    void drop() noexcept;

    std::optional<std::filesystem::path> file_;
    Note note_;
};

// "<data dir>/work".
std::filesystem::path journal_folder(const std::filesystem::path& data_dir);

// Starts a journal: creates "work" (mode 0700, with missing parents) and writes the note under a
// fresh random name. Never fails: when nothing can be written the guard has no file. A note of
// the current process without a start time gets it here.
JournalGuard journal_begin(const std::filesystem::path& data_dir, Note note);

// The journal of a job that holds a pending record: this process, no path yet, the record of
// `format` without placing.
JournalGuard journal_begin_for_process(const std::filesystem::path& data_dir, const Uuid& record_id,
                                       RecordFormat format);

// Replaces the file at `journal_path` with the guard's note: "<name>.json.tmp" written, fsynced,
// renamed over the journal, the folder fsynced. False when the note cannot be written (a path
// that is not UTF-8) or the write fails; the journal then keeps its previous content.
bool journal_write_note(const JournalGuard& guard, const std::filesystem::path& journal_path);

// Sets the temporary the job writes and saves the journal; a failed save is ignored.
void journal_set_path(JournalGuard& guard, std::filesystem::path path);

// Sets where the output is about to be moved and saves the journal; a note without a record is
// left as it is and nothing is written.
void journal_set_placing(JournalGuard& guard, std::filesystem::path target, std::string sha256, std::string fingerprint,
                         bool verified);

// The before-move step of naming_free_output_name for a job with a journal: sets the placing to
// each candidate before the move is tried. The guard must outlive the step.
std::function<Status(const std::filesystem::path&)> journal_placing_callback(JournalGuard& guard, std::string sha256,
                                                                             std::string fingerprint, bool verified);

// The end of the journal: removes its file (errors ignored) and discards the note.
void journal_guard_drop(JournalGuard&& guard);

// Lets the guard go but leaves its file on disk, for a job that could not settle its record
// itself: start-up recovery then settles it from the journal.
void journal_guard_keep(JournalGuard&& guard);

// The note as one line of compact JSON, keys in their fixed order. Fails with INVALID_ARGUMENT
// for a path or text that is not valid UTF-8.
Result<std::string> journal_note_to_json(const Note& note);

// Reads a note: keys in any order, unknown keys ignored. A repeated key, a value of the wrong
// type, a missing required key, a format other than "zip" or "pdf", an id that is not a UUID, or
// anything but white space after the object fails with INVALID_ARGUMENT. Any `v` is read; what
// to do with a version above 1 is the caller's choice.
Result<Note> journal_note_from_json(std::string_view text);

// Reads and parses one journal file.
Result<Note> journal_read(const std::filesystem::path& file);

// The journal files in "work": names with the extension "json" other than the queue file, in
// listing order. Fails when the folder cannot be listed (as a rule, it does not exist).
Result<std::vector<std::filesystem::path>> journal_list(const std::filesystem::path& data_dir);

// The start time of a process in clock ticks since boot; none when /proc cannot tell.
std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

// True while a process with this id exists and has not ended (a zombie has ended) and, when
// `start` is given, was started at that time. When /proc cannot be read the answer comes from
// kill(pid, 0), and a process that exists counts as alive whatever its start.
bool process_alive(std::uint32_t pid, std::optional<std::uint64_t> start = std::nullopt);

// Whether the process that wrote the journal still runs: its pid, checked against its start
// time when the journal has one.
bool journal_writer_alive(const Note& note);

// The temporary a dead writer left, when the note's path names one by its last component, which
// is valid UTF-8 and begins with ".kesrazip-staging-", or begins with ".kesrazip-" and ends with
// ".part". Any other path is never a leftover.
std::optional<std::filesystem::path> journal_leftover(const Note& note);

// Removes the note's leftover without following a link: a folder with everything in it, anything
// else as a file. Success when there is no leftover or it is already gone. Refuses, removing
// nothing, while the writer is this process or still alive.
Status journal_remove_leftover(const Note& note);

} // namespace kesra
