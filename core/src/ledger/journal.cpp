/*
 * Keeps one small JSON note per piece of work in the journal folder, so that what a dead process
 * left behind can be found and removed. journal_begin writes the note under a random name and
 * returns a guard that owns the file: dropping or destroying the guard unlinks it, while
 * journal_guard_keep leaves it on disk. The setters change the note in memory and then rewrite the
 * whole file. Writing is best effort, so a guard may have no file and the work still goes on.
 * Reading is strict, and a leftover is deleted only if its name fits and its writer is dead,
 * judged by process id and start time.
 */
#include "kesra/journal.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <nlohmann/json.hpp>

#include "kesra/json.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

// A journal is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
// Bounds the read of a /proc stat line, whose size is not known beforehand.
constexpr std::size_t kMaxProcStatBytes = 8192;

// journal_leftover accepts only names built from these, so they decide what
// journal_remove_leftover may delete. Names used for staging folders and part files have to keep
// matching them.
constexpr std::string_view kStagingPrefix = ".kesrazip-staging-";
constexpr std::string_view kTempPrefix = ".kesrazip-";
constexpr std::string_view kTempSuffix = ".part";

// ---- Writing

bool path_is_utf8(const fs::path& p) {
    return utf8_valid(p.native());
}

// Creates the folder and any missing parents, each private to the user.
bool make_private_folder(const fs::path& folder) {
    // Tries the folder itself first, so the parents are visited only when one is missing.
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    int err = errno;
    if (err == ENOENT) {
        const fs::path parent = folder.parent_path();
        // An empty parent or one equal to the folder itself means the top has been reached, which
        // ends the recursion.
        if (parent.empty() || parent == folder || !make_private_folder(parent))
            return false;
        if (::mkdir(folder.c_str(), 0700) == 0)
            return true;
        err = errno;
    }
    struct stat st {};
    // EEXIST is success when the name leads to a folder, also through a symbolic link or when
    // another process made it in the meantime. The mode of an existing folder is not changed.
    return err == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Reading

CoreError unreadable(std::string_view what) {
    return CoreError::invalid_argument("journal: " + std::string(what));
}

CoreError wrong_type(std::string_view key, const json::Value& v, std::string_view expected) {
    return unreadable(std::string(key) + ": " + json::type_mismatch(v, expected));
}

// Sorting brings equal keys side by side: "pid", "v", "pid" becomes "pid", "pid", "v", and
// adjacent_find reports the pair. The views point into `obj`, so no key text is copied.
Status refuse_repeated_keys(const json::Value& obj) {
    std::vector<std::string_view> keys;
    keys.reserve(obj.members().size());
    for (const json::Member& m : obj.members())
        keys.push_back(m.key);
    std::sort(keys.begin(), keys.end());
    const auto dup = std::adjacent_find(keys.begin(), keys.end());
    if (dup != keys.end())
        return unreadable("repeated key " + json::quote(*dup));
    return ok_status();
}

// An object whose keys each occur once; `name` is for the error text.
Status check_object(const json::Value& v, std::string_view name) {
    if (!v.is_object())
        return wrong_type(name, v, "an object");
    return refuse_repeated_keys(v);
}

// Negative numbers, fractions and values above 4294967295 are refused with the type error instead
// of being cut to 32 bits.
Result<std::uint32_t> read_u32(const json::Value& v, std::string_view key) {
    const auto n = v.as_u64();
    if (!n || *n > UINT32_MAX)
        return wrong_type(key, v, "an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(*n);
}

Result<std::string> read_text(const json::Value& v, std::string_view key) {
    const std::string* s = v.as_string();
    if (!s)
        return wrong_type(key, v, "a string");
    return *s;
}

// Tells a missing key from one of the wrong type. The returned pointer refers into `obj` and is
// valid only as long as that document is.
Result<const json::Value*> required(const json::Value& obj, std::string_view key) {
    const json::Value* v = obj.last(key);
    if (!v)
        return unreadable("missing key " + json::quote(key));
    return v;
}

Result<std::string> required_text(const json::Value& obj, std::string_view key) {
    KESRA_TRY_ASSIGN(v, required(obj, key));
    return read_text(*v, key);
}

// All four keys have to be there with the right type; one missing or mistyped key fails the whole
// note rather than giving a half-filled placing.
Result<Placing> read_placing(const json::Value& v) {
    KESRA_TRY(check_object(v, "placing"));
    Placing p;
    KESRA_TRY_ASSIGN(target, required_text(v, "target"));
    p.target = fs::path(std::move(target));
    KESRA_TRY_ASSIGN(sha, required_text(v, "sha256"));
    p.sha256 = std::move(sha);
    KESRA_TRY_ASSIGN(fp, required_text(v, "fingerprint"));
    p.fingerprint = std::move(fp);
    KESRA_TRY_ASSIGN(verified, required(v, "verified"));
    const auto flag = verified->as_bool();
    if (!flag)
        return wrong_type("verified", *verified, "a boolean");
    p.verified = *flag;
    return p;
}

// Keys it does not look for are ignored. The id and the format name must parse, while a missing
// placing and a null one both mean that no target has been noted yet.
Result<RecordNote> read_record(const json::Value& v) {
    KESRA_TRY(check_object(v, "record"));
    RecordNote r;
    KESRA_TRY_ASSIGN(id_text, required_text(v, "id"));
    const auto uuid = Uuid::parse(id_text);
    if (!uuid)
        return unreadable("id: not a UUID: " + json::quote(id_text));
    r.id = *uuid;
    KESRA_TRY_ASSIGN(format_text, required_text(v, "format"));
    const auto f = record_format_from_name(format_text);
    if (!f)
        return unreadable("format: unknown format " + json::quote(format_text));
    r.format = *f;
    if (const json::Value* placing = v.last("placing"); placing && !placing->is_null()) {
        KESRA_TRY_ASSIGN(p, read_placing(*placing));
        r.placing = std::move(p);
    }
    return r;
}

// ---- Processes

struct ProcStat {
    char state = '?';
    std::optional<std::uint64_t> start;
};

// Reads /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold spaces and
// parentheses, so the fields are counted from the last ')'. The start time is field 22.
std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/stat";
    util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    auto text = util::read_up_to(fd.get(), kMaxProcStatBytes);
    if (!text.ok())
        return std::nullopt;
    ProcStat out;
    const std::string_view s = *text;
    // For "42 (a) b) S 1 ..." the first ')' would give "b)" as the state; the last one gives "S".
    const std::size_t paren = s.rfind(')');
    if (paren == std::string_view::npos)
        return out;
    std::string_view rest = s.substr(paren + 1);
    constexpr int kStartField = 19; // field 22, counted from the state (field 3) as 0
    for (int field = 0; !rest.empty(); ++field) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            break;
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view token = rest.substr(0, end);
        if (field == 0 && !token.empty()) {
            out.state = token[0];
        } else if (field == kStartField) {
            std::uint64_t value = 0;
            // The token has to be a number to its last character, otherwise the start stays
            // unknown.
            const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
            if (ec == std::errc{} && ptr == token.data() + token.size())
                out.start = value;
            break;
        }
        rest.remove_prefix(end);
    }
    return out;
}

} // namespace

// ---- Guard

Note Note::for_this_process() {
    Note note;
    note.pid = static_cast<std::uint32_t>(::getpid());
    note.pid_start = process_start_ticks(note.pid);
    return note;
}

JournalGuard::JournalGuard(std::optional<fs::path> file, Note note) : file_(std::move(file)), note_(std::move(note)) {}

// A moved-from optional would still hold a path, so exchange empties the source. Exactly one guard
// then owns the file, and the destruction of the old one unlinks nothing.
JournalGuard::JournalGuard(JournalGuard&& o) noexcept
    : file_(std::exchange(o.file_, std::nullopt)), note_(std::move(o.note_)) {}

JournalGuard& JournalGuard::operator=(JournalGuard&& o) noexcept {
    if (this != &o) {
        // The file this guard held so far is unlinked before it takes over the other's.
        drop();
        file_ = std::exchange(o.file_, std::nullopt);
        note_ = std::move(o.note_);
    }
    return *this;
}

JournalGuard::~JournalGuard() {
    drop();
}

// Emptying `file_` makes a second call harmless, such as the destructor's after an explicit drop.
// The result of unlink is ignored, as the destructor has nobody to report it to.
void JournalGuard::drop() noexcept {
    if (file_)
        ::unlink(file_->c_str());
    file_.reset();
    note_ = Note{};
}

void journal_guard_drop(JournalGuard&& guard) {
    guard.drop();
}

std::function<Status(const fs::path&)> journal_placing_callback(JournalGuard& guard, std::string sha256,
                                                                std::string fingerprint, bool verified) {
    // The guard is captured by reference, so it has to outlive the callback and must not be moved
    // from while the callback is in use. The callback reports success even if the note could not
    // be rewritten, so the journal does not stop a placing.
    return [&guard, sha256 = std::move(sha256), fingerprint = std::move(fingerprint),
            verified](const fs::path& target) -> Status {
        journal_set_placing(guard, target, sha256, fingerprint, verified);
        return ok_status();
    };
}

void journal_guard_keep(JournalGuard&& guard) {
    // Forgetting the path first makes the drop clear only the note in memory, and the file stays
    // on disk.
    guard.file_.reset();
    guard.drop();
}

fs::path journal_folder(const fs::path& data_dir) {
    return data_dir / kJournalFolderName;
}

// On failure the returned guard has no file but still carries the note, so callers go on the same
// way in both cases.
JournalGuard journal_begin(const fs::path& data_dir, Note note) {
    // Only this process's own start time is filled in; a note naming another process is taken as
    // given.
    if (note.pid == static_cast<std::uint32_t>(::getpid()) && !note.pid_start)
        note.pid_start = process_start_ticks(note.pid);
    const fs::path folder = journal_folder(data_dir);
    if (!make_private_folder(folder))
        return JournalGuard(std::nullopt, std::move(note));
    const auto name = Uuid::new_v4();
    if (!name.ok())
        return JournalGuard(std::nullopt, std::move(note));
    fs::path file = folder / (name->to_string() + ".json");
    // The note is first written through a guard without a file. Only when that has succeeded does
    // a guard that owns the path, and would unlink it, come into being.
    JournalGuard guard(std::nullopt, std::move(note));
    if (journal_write_note(guard, file))
        return JournalGuard(std::move(file), std::move(guard.note()));
    return guard;
}

JournalGuard journal_begin_for_process(const fs::path& data_dir, const Uuid& record_id, RecordFormat format) {
    Note note = Note::for_this_process();
    note.record = RecordNote{record_id, format, std::nullopt};
    return journal_begin(data_dir, std::move(note));
}

bool journal_write_note(const JournalGuard& guard, const fs::path& journal_path) {
    const auto text = journal_note_to_json(guard.note());
    if (!text.ok())
        return false;
    fs::path temp = journal_path;
    // "x.json" is written by way of "x.json.tmp" in the same folder. That name ends in ".tmp", so
    // journal_list does not pick up an unfinished note.
    temp.replace_extension(".json.tmp");
    return util::write_file_via(temp, journal_path, *text, 0600, false).ok();
}

void journal_set_path(JournalGuard& guard, fs::path path) {
    guard.note().path = std::move(path);
    // The note in memory keeps the new path even if the rewrite fails, so the next successful
    // write includes it.
    if (guard.file())
        (void)journal_write_note(guard, *guard.file());
}

void journal_set_placing(JournalGuard& guard, fs::path target, std::string sha256, std::string fingerprint,
                         bool verified) {
    auto& record = guard.note().record;
    // A placing belongs to a record, so without one there is nothing to attach it to and the call
    // does nothing.
    if (!record)
        return;
    record->placing = Placing{std::move(target), std::move(sha256), std::move(fingerprint), verified};
    if (guard.file())
        (void)journal_write_note(guard, *guard.file());
}

// ---- Text form

Result<std::string> journal_note_to_json(const Note& note) {
    // Linux paths may hold any bytes, but JSON text has to be UTF-8. Such a path is refused here
    // rather than written in an altered form that would name another file.
    if (note.path && !path_is_utf8(*note.path))
        return CoreError::invalid_argument("journal path is not valid UTF-8");
    if (note.record && note.record->placing && !path_is_utf8(note.record->placing->target))
        return CoreError::invalid_argument("journal target is not valid UTF-8");

    using Json = nlohmann::ordered_json;
    Json j = Json::object();
    j["v"] = note.v;
    j["pid"] = note.pid;
    // An unknown start time is left out, whereas an absent path or record is written as null.
    if (note.pid_start)
        j["pid_start"] = *note.pid_start;
    j["path"] = note.path ? Json(note.path->native()) : Json(nullptr);
    if (note.record) {
        Json r = Json::object();
        r["id"] = note.record->id.to_string();
        r["format"] = std::string(record_format_name(note.record->format));
        if (const auto& p = note.record->placing) {
            Json pj = Json::object();
            pj["target"] = p->target.native();
            pj["sha256"] = p->sha256;
            pj["fingerprint"] = p->fingerprint;
            pj["verified"] = p->verified;
            r["placing"] = std::move(pj);
        } else {
            r["placing"] = nullptr;
        }
        j["record"] = std::move(r);
    } else {
        j["record"] = nullptr;
    }
    // dump() throws on strings that are not UTF-8, which covers the text fields not checked above.
    try {
        return j.dump();
    } catch (const std::exception&) {
        return CoreError::invalid_argument("journal text is not valid UTF-8");
    }
}

// Only "pid" is required; the other keys keep the defaults of Note when absent. The object check
// comes first, so each key looked up below occurs once.
Result<Note> journal_note_from_json(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc.ok())
        return unreadable(doc.error().text() ? *doc.error().text() : doc.error().message());
    KESRA_TRY(check_object(*doc, "journal"));
    Note note;
    if (const json::Value* v = doc->last("v")) {
        KESRA_TRY_ASSIGN(version, read_u32(*v, "v"));
        note.v = version;
    }
    KESRA_TRY_ASSIGN(pid, required(*doc, "pid"));
    KESRA_TRY_ASSIGN(pid_value, read_u32(*pid, "pid"));
    note.pid = pid_value;
    if (const json::Value* v = doc->last("pid_start")) {
        const auto start = v->as_u64();
        if (!start)
            return wrong_type("pid_start", *v, "an unsigned integer");
        note.pid_start = *start;
    }
    if (const json::Value* v = doc->last("path"); v && !v->is_null()) {
        KESRA_TRY_ASSIGN(path, read_text(*v, "path"));
        note.path = fs::path(std::move(path));
    }
    if (const json::Value* v = doc->last("record"); v && !v->is_null()) {
        KESRA_TRY_ASSIGN(record, read_record(*v));
        note.record = std::move(record);
    }
    return note;
}

Result<Note> journal_read(const fs::path& file) {
    util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return CoreError::io_errno(errno);
    // One byte more than the limit is read, so a file of exactly 1048576 bytes passes and a longer
    // one is recognised without reading all of it.
    KESRA_TRY_ASSIGN(text, util::read_up_to(fd.get(), kMaxJournalBytes + 1));
    if (text.size() > kMaxJournalBytes)
        return unreadable("the file is too large");
    return journal_note_from_json(text);
}

// A journal folder that does not exist yet comes back as an I/O error, not as an empty list. The
// order is whatever the directory gives.
Result<std::vector<fs::path>> journal_list(const fs::path& data_dir) {
    std::error_code ec;
    fs::directory_iterator it(journal_folder(data_dir), ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".json" && p.filename() != kQueueFileName)
            out.push_back(p);
    }
    return out;
}

// ---- Liveness

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
    const auto proc = read_proc_stat(pid);
    if (!proc)
        return std::nullopt;
    return proc->start;
}

bool process_alive(std::uint32_t pid, std::optional<std::uint64_t> start) {
    // kill() takes 0 and negative ids for process groups; no writer has such an id.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return false;
    if (const auto proc = read_proc_stat(pid)) {
        // A zombie or dead process still has its entry in /proc but can do no more work, so it
        // counts as gone.
        if (proc->state == 'Z' || proc->state == 'X')
            return false;
        // A start that cannot be read is no proof of another process.
        return !start || !proc->start || *proc->start == *start;
    }
    // Without /proc, ask the kernel whether the id is taken at all.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool journal_writer_alive(const Note& note) {
    return process_alive(note.pid, note.pid_start);
}

// ---- Leftovers

std::optional<fs::path> journal_leftover(const Note& note) {
    // Returns a path only when its last part is a name of the kind used for staging or part files.
    // A note naming some other file, by damage or mistake, thus yields nothing to delete.
    if (!note.path)
        return std::nullopt;
    const std::string name = note.path->filename().native();
    if (!utf8_valid(name))
        return std::nullopt;
    const std::string_view n = name;
    const bool staging = n.starts_with(kStagingPrefix);
    // Both ends have to match: ".kesrazip-a.part" is taken, ".kesrazip-a" is not.
    const bool part = n.starts_with(kTempPrefix) && n.ends_with(kTempSuffix);
    if (!staging && !part)
        return std::nullopt;
    return *note.path;
}

Status journal_remove_leftover(const Note& note) {
    const auto leftover = journal_leftover(note);
    if (!leftover)
        return ok_status();
    // The own id is refused without looking at the start time, so a process cannot remove its own
    // work even if the note's start is missing or differs.
    if (note.pid == static_cast<std::uint32_t>(::getpid()) || journal_writer_alive(note))
        return CoreError::invalid_argument("the journal's process is still running");
    // lstat looks at the entry itself, so a symbolic link is unlinked below and its target is left
    // alone.
    struct stat st {};
    if (::lstat(leftover->c_str(), &st) != 0)
        return errno == ENOENT ? ok_status() : CoreError::io_errno(errno);
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        fs::remove_all(*leftover, ec);
        if (ec)
            return CoreError::io_errno(ec.value());
        return ok_status();
    }
    // A leftover that vanished since the lstat is as good as removed, so ENOENT is no error and
    // the call can be repeated.
    if (::unlink(leftover->c_str()) != 0 && errno != ENOENT)
        return CoreError::io_errno(errno);
    return ok_status();
}

} // namespace kesra
