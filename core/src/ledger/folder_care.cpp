// What opening the ledger checks and tidies in the data directory before the database engine sees
// kesra.db: a lost or damaged ledger is refused with the ways back, never created over; the files
// are kept private; what dead imports and atomic writes left behind is removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kesra/effective_settings.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "ledger/open.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"

namespace kesra::ledger {
namespace fs = std::filesystem;

namespace {

// The page size the checks go by: the file's length has to be a whole number of these, and the
// first page is read in one piece of this size.
constexpr std::size_t kPage = 4096;
// The 16 bytes a plain SQLite 3 database starts with, closing NUL included. A file that begins
// with them is refused as a ledger.
constexpr std::array<char, 16> kPlainHeader{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// A folder that cannot be opened gives an empty list, the same as one with nothing in it. The
// names "." and ".." come back too, so callers filter for what they want.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    // Sorting puts a file ahead of its companions ("x" before "x-wal"). ledger_folder_tidy
    // therefore reaches an import copy first and, once that is unlinked, finds its companions
    // without an owner.
    std::sort(names.begin(), names.end());
    return names;
}

// The places a lost ledger can come back from, as the user finds them.
std::string ways_back(const fs::path& data_dir) {
    std::vector<std::string> places;
    SettingsCache cache;
    const Settings settings = policy_effective(data_dir, cache);
    if (settings.backup.auto_dir)
        places.push_back("the automatic snapshots (kesra-*.db) in " + utf8_lossy(settings.backup.auto_dir->native()));
    const fs::path purge = data_dir / kPurgeSnapshotFolder;
    if (util::exists_lstat(purge))
        places.push_back("the snapshots in " + utf8_lossy(purge.native()));
    for (const std::string& name : folder_names(data_dir)) {
        // A "-wal" or "-shm" file alone is no ledger to go back to, so only other names with the
        // infix count. One match is enough to name the place.
        if (name.starts_with(std::string(kLedgerDbName) + std::string(kBackupCopyInfix)) && !name.ends_with("-wal") &&
            !name.ends_with("-shm")) {
            places.push_back("the earlier ledgers (kesra.db.bak-*) in " + utf8_lossy(data_dir.native()));
            break;
        }
    }
    std::string text = "Restore it: ";
    if (!places.empty()) {
        text += "a snapshot with the recovery key (backup restore), from ";
        // The last of several places is joined with " or " and those before it with commas: two
        // read "a or b", three read "a, b or c".
        for (std::size_t i = 0; i < places.size(); ++i)
            text += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i];
        text += "; or ";
    }
    text += "a full backup file (backup import). Start over with a new, empty ledger only when there is none "
            "(Reset the ledger in Kesra-ZIP)";
    return text;
}

// Builds the refusal the checks share. The search for ways back runs only here, so an opening that
// passes its checks does not pay for it.
CoreError lost(const fs::path& data_dir, std::string_view beginning, const std::string& what) {
    return CoreError::db(std::string(beginning) + ": " + what +
                         "; a ledger was kept in this folder, so no new ledger is made over it. " +
                         ways_back(data_dir));
}

// The first page of kesra.db, as far as the file has one.
std::vector<std::uint8_t> first_page(const fs::path& db) {
    std::vector<std::uint8_t> page(kPage);
    util::UniqueFd fd(::open(db.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return {};
    const auto got = util::pread_full(fd.get(), page, 0);
    // A short or failed read shrinks the vector, so the caller can tell a complete page by its
    // size and does not take the zeros of the fresh buffer for file content.
    page.resize(got.ok() ? *got : 0);
    return page;
}

// An import copy that no living import holds (the importer keeps a flock on it for its whole run).
bool import_copy_abandoned(int dir, const std::string& copy) {
    // O_NONBLOCK keeps the open from waiting should the name belong to a FIFO.
    util::UniqueFd fd(::openat(dir, copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // A copy that is already gone has no holder, which frees its companions for removal. Any other
    // failure to open counts as in use and keeps the file.
    if (!fd)
        return errno == ENOENT;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// The copy a companion file belongs to: the name without its "-wal", "-shm" or "-journal".
std::string companion_base(const std::string& name) {
    // The name has to be longer than the tail, so a name that is nothing but a tail is not cut
    // down to an empty one.
    for (std::string_view tail : kDbCompanionTails)
        if (name.size() > tail.size() && name.ends_with(tail))
            return name.substr(0, name.size() - tail.size());
    return name;
}

} // namespace

// Judges kesra.db from outside, without SQLite. The mark file settles the doubtful cases: a
// missing or empty database is a fresh start without the mark and a lost ledger with it.
Status ledger_file_check(const fs::path& data_dir) {
    const fs::path db = data_dir / kLedgerDbName;
    const bool made = util::exists_lstat(data_dir / kLedgerMadeName);
    struct stat st {};
    // lstat sees a symbolic link as itself, so a link in the database's place fails the
    // regular-file test below instead of being followed.
    if (::lstat(db.c_str(), &st) != 0) {
        if (errno == ENOENT && made)
            return lost(data_dir, kLedgerMissingText, utf8_lossy(db.native()) + " is gone");
        return ok_status();
    }
    if (!S_ISREG(st.st_mode))
        return lost(data_dir, kLedgerDamagedText, utf8_lossy(db.native()) + " is not a file");
    // Zero has to be handled before the page test, because 0 is also a whole number of pages.
    if (st.st_size == 0)
        return made ? lost(data_dir, kLedgerDamagedText, utf8_lossy(db.native()) + " is empty (0 bytes)") : ok_status();
    // For example, 10000 bytes leave 1808 over after two pages of 4096, so the file is refused.
    if (static_cast<std::uint64_t>(st.st_size) % kPage != 0)
        return lost(data_dir, kLedgerDamagedText,
                    utf8_lossy(db.native()) + " is cut short (" + std::to_string(st.st_size) +
                        " bytes, not whole pages)");
    const std::vector<std::uint8_t> page = first_page(db);
    // Only a complete page is judged. One that could not be read proves no damage and passes here.
    if (page.size() == kPage) {
        if (std::equal(kPlainHeader.begin(), kPlainHeader.end(), page.begin()))
            return lost(data_dir, kLedgerDamagedText, utf8_lossy(db.native()) + " is a plain database, not a ledger");
        if (std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0; }))
            return lost(data_dir, kLedgerDamagedText,
                        utf8_lossy(db.native()) + " holds no data (its first page is blank)");
    }
    return ok_status();
}

namespace {

// What the check may add to an opening; the command-line program opens the ledger for every command.
constexpr auto kPagesCheckBudget = std::chrono::milliseconds(300);

struct CheckBudget {
    std::chrono::steady_clock::time_point deadline;
};

// A nonzero return from a progress handler makes SQLite interrupt the running statement.
int over_budget(void* budget) {
    return std::chrono::steady_clock::now() > static_cast<CheckBudget*>(budget)->deadline ? 1 : 0;
}

// Extended result codes keep the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff
// is 11, SQLITE_CORRUPT.
bool damage_code(int rc) {
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

} // namespace

// Refuses only on proven damage. A check cut off by the time limit ends in an interrupt error,
// which is no damage code, so a large ledger still opens with part of its pages checked.
Status ledger_pages_check(SqlConnection& conn, const fs::path& data_dir) {
    sqlite3* db = conn.handle();
    CheckBudget budget{std::chrono::steady_clock::now() + kPagesCheckBudget};
    // SQLite calls the handler about every 2000 virtual machine instructions and keeps the pointer
    // to `budget`, which lives on this stack frame.
    sqlite3_progress_handler(db, 2000, over_budget, &budget);
    std::string verdict;
    bool damaged = false;
    {
        // The argument 1 stops the check at the first problem found; a sound database answers with
        // the single row "ok".
        auto stmt = conn.prepare("PRAGMA quick_check(1)");
        if (stmt.ok()) {
            auto row = stmt->step();
            if (row.ok() && *row) {
                verdict = stmt->column_text(0);
                damaged = verdict != "ok";
            } else if (!row.ok()) {
                damaged = damage_code(sqlite3_extended_errcode(db)) || ledger_error_is_damage(row.error());
                verdict = row.error().message();
            }
        } else {
            damaged = damage_code(sqlite3_extended_errcode(db)) || ledger_error_is_damage(stmt.error());
            verdict = stmt.error().message();
        }
    }
    // The handler has to be removed before `budget` goes out of scope, or later statements on this
    // connection would read a dead object.
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (!damaged)
        return ok_status();
    return lost(data_dir, kLedgerDamagedText, "its pages are damaged (" + verdict + ")");
}

// Version 0 is normal for a database just created. Together with the mark it means that a ledger
// which once had tables now opens without them.
Status ledger_empty_schema_check(const fs::path& data_dir, int version) {
    if (version != 0 || !util::exists_lstat(data_dir / kLedgerMadeName))
        return ok_status();
    return lost(data_dir, kLedgerDamagedText,
                "its tables are gone (the write-ahead log kesra.db-wal that held them is damaged or missing)");
}

// Leaves an empty file whose mere presence is the mark. Without O_TRUNC or O_EXCL a repeated call
// changes nothing, and a failure is not reported.
void ledger_made_mark(const fs::path& data_dir) {
    const int fd = ::open((data_dir / kLedgerMadeName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

Status ledger_files_private(const fs::path& db) {
    for (const char* tail : {"", "-wal", "-shm"}) {
        fs::path path = db;
        path += tail;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
            continue;
        // Masking with 0700 takes the group and other bits away and leaves the owner's as they
        // are: 0644 becomes 0600.
        if (::chmod(path.c_str(), st.st_mode & 0700) != 0)
            return CoreError::io_errno(errno);
    }
    return ok_status();
}

// Creates the database file with mode 0600 before anything is written to it, so it is at no time
// open to others. O_EXCL leaves an existing file untouched, and that case counts as success.
Status ledger_create_private(const fs::path& db) {
    const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno == EEXIST ? ok_status() : CoreError::io_errno(errno);
    ::close(fd);
    return ok_status();
}

void ledger_folder_tidy(const fs::path& data_dir) {
    const util::UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    for (const std::string& name : folder_names(data_dir)) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A writer holds its temporary file's lock from the moment it is made until it is placed.
        if (util::is_temp_name(name, util::TempName::dot_tmp)) {
            // `held` keeps the lock until after the unlink, so the file is not removed while a
            // writer has it.
            if (const util::UniqueFd held = util::temp_writer_gone(dir.get(), name.c_str()))
                ::unlinkat(dir.get(), name.c_str(), 0);
            continue;
        }
        if (!name.starts_with(kImportCopyPrefix))
            continue;
        // A companion is judged by the lock on the copy it belongs to, not by a lock of its own.
        if (import_copy_abandoned(dir.get(), companion_base(name)))
            ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

} // namespace kesra::ledger

namespace kesra {

// Recognises damage by SQLite's own wording, for errors that carry only text and no result code.
// An error of another kind, or one without text, is not damage.
bool ledger_error_is_damage(const CoreError& error) {
    const std::string* text = error.text();
    return error.code() == ErrorCode::Db && text &&
           (text->find("malformed") != std::string::npos || text->find("file is not a database") != std::string::npos);
}

} // namespace kesra
