// Opening the ledger. The handle holds ledger.lock shared for its whole life; while kesra.db does
// not exist the opener holds it exclusively, so creating the key and the database happens once
// for all processes, and ledger_try_exclusive succeeds only while no handle is open.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "kesra/clock.hpp"
#include "kesra/crypto.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_cipher.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "ledger/open.hpp"
#include "ledger/record_search.hpp"
#include "ledger/schema.hpp"
#include "util/atomic_file.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra {
namespace fs = std::filesystem;

struct LedgerFileLockAccess {
    static LedgerFileLock make(int fd, LedgerFileLock::Mode mode) { return LedgerFileLock(fd, mode); }
    static int fd(const LedgerFileLock& lock) { return lock.fd_; }
    static void set_mode(LedgerFileLock& lock, LedgerFileLock::Mode mode) { lock.mode_ = mode; }
};

// ---- LedgerFileLock

LedgerFileLock::LedgerFileLock(LedgerFileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), mode_(o.mode_) {}

LedgerFileLock& LedgerFileLock::operator=(LedgerFileLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        mode_ = o.mode_;
    }
    return *this;
}

LedgerFileLock::~LedgerFileLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

// ---- Ledger

struct Ledger::State {
    fs::path dir;
    // Declared before the connection, so that the connection is closed before the hold goes.
    LedgerFileLock hold;
    std::mutex mutex;
    SqlConnection conn;
    SettingsCache settings;
};

Ledger::Ledger(std::unique_ptr<State> state) : state_(std::move(state)) {}
Ledger::Ledger(Ledger&&) noexcept = default;
Ledger& Ledger::operator=(Ledger&&) noexcept = default;
Ledger::~Ledger() = default;

const fs::path& Ledger::dir() const {
    return state_->dir;
}

LedgerGuard Ledger::lock() {
    return LedgerGuard(std::unique_lock(state_->mutex), &state_->conn);
}

SettingsCache& Ledger::settings_cache() {
    return state_->settings;
}

namespace {

using Mode = LedgerFileLock::Mode;

bool has_pages(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_size > 0;
}

Status flock_wait(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    }
    return ok_status();
}

Result<int> open_lock_file(const fs::path& data_dir) {
    const fs::path path = data_dir / kLedgerLockName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return CoreError::io_errno(errno);
    return fd;
}

// Waits for the hold an opener needs: exclusive while kesra.db is missing, else shared. A database
// that disappears while a shared hold is awaited needs the exclusive one after all.
Result<LedgerFileLock> hold_for_open(const fs::path& data_dir, const fs::path& db_path) {
    KESRA_TRY_ASSIGN(fd, open_lock_file(data_dir));
    LedgerFileLock hold = LedgerFileLockAccess::make(fd, Mode::shared);
    const Mode wanted = util::exists_lstat(db_path) ? Mode::shared : Mode::exclusive;
    KESRA_TRY(flock_wait(fd, wanted == Mode::exclusive ? LOCK_EX : LOCK_SH));
    LedgerFileLockAccess::set_mode(hold, wanted);
    if (wanted == Mode::shared && !util::exists_lstat(db_path)) {
        KESRA_TRY(flock_wait(fd, LOCK_EX));
        LedgerFileLockAccess::set_mode(hold, Mode::exclusive);
    }
    return hold;
}

// Flock converts by releasing and then locking again, so an exclusive try of another process can
// win in between; this opener then waits until that hold is gone.
Status downgrade(LedgerFileLock& hold) {
    if (hold.mode() == Mode::shared)
        return ok_status();
    KESRA_TRY(flock_wait(LedgerFileLockAccess::fd(hold), LOCK_SH));
    LedgerFileLockAccess::set_mode(hold, Mode::shared);
    return ok_status();
}

// A key set aside that opens the database becomes the folder's key again; the key it replaces,
// when there is one, is set aside in its turn, so that no ledger loses the key it needs.
Result<std::optional<SqlConnection>> open_with_set_aside(SecretStore& store, const fs::path& db_path,
                                                         const std::optional<SecretBytes>& current) {
    KESRA_TRY_ASSIGN(keys, store.set_aside_keys());
    for (const SecretBytes& key : keys) {
        if (key.size() != kLedgerKeySize || (current && key == *current))
            continue;
        Result<SqlConnection> opened = ledger_open_connection(db_path, key);
        if (!opened.ok()) {
            if (opened.error().code() == ErrorCode::KeyMissing)
                continue;
            return std::move(opened).error();
        }
        if (current)
            KESRA_TRY(
                store.set(std::string(kSetAsideKeyPrefix) + clock_name_stamp(clock_now_text()), current->bytes()));
        KESRA_TRY(store.set(kDbKeyEntry, key.bytes()));
        return std::optional<SqlConnection>(std::move(opened).value());
    }
    return std::optional<SqlConnection>();
}

Result<SqlConnection> open_with_stored_key(SecretStore& store, const fs::path& db_path, bool db_exists) {
    KESRA_TRY_ASSIGN(stored, store.get(kDbKeyEntry));
    if (!stored && !db_exists) {
        KESRA_TRY_ASSIGN(key, ledger_new_db_key());
        KESRA_TRY(store.set(kDbKeyEntry, key.bytes()));
        // Made by us before the engine makes it, so that it and its WAL are the owner's alone.
        KESRA_TRY(ledger::ledger_create_private(db_path));
        return ledger_open_connection(db_path, key);
    }
    if (!db_exists && stored->size() == kLedgerKeySize)
        KESRA_TRY(ledger::ledger_create_private(db_path));
    return ledger_open_existing(db_path, store, std::move(stored));
}

// "PRAGMA key = "x'<64 upper-case hex digits>'";", held as a secret.
SecretString key_pragma(const SecretBytes& key) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    SecretString text("PRAGMA key = \"x'");
    text.reserve(text.size() + key.size() * 2 + 3);
    for (const std::uint8_t byte : key) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    text.append("'\";");
    return text;
}

Status probe_key(SqlConnection& conn) {
    auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master");
    Result<bool> row = stmt.ok() ? stmt->step() : Result<bool>(stmt.error());
    if (row.ok())
        return ok_status();
    if (conn.error_code() == SQLITE_NOTADB)
        return CoreError::key_missing();
    // The codec answers CORRUPT for a first page that fails while the key opens the others.
    if (conn.error_code() == SQLITE_CORRUPT)
        return CoreError::db(std::string(kLedgerDamagedText) +
                             ": its first page does not match, while the key opens the rest (" +
                             *std::move(row).error().text() + ")");
    return std::move(row).error();
}

Result<std::string> main_file_name(SqlConnection& conn) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'"));
    KESRA_TRY_ASSIGN(row, stmt.step());
    return row ? stmt.column_text(0) : std::string();
}

// The copy of an older ledger, taken by the database itself, so it stays encrypted with the key.
Status premigrate_copy(SqlConnection& conn, int version) {
    KESRA_TRY_ASSIGN(file, main_file_name(conn));
    const fs::path folder = fs::path(file).parent_path();
    if (file.empty() || folder.empty())
        return ok_status();
    const fs::path target = ledger::premigrate_copy_path(folder, version, clock_compact_stamp(clock_now_text()));
    // Made private and empty first: the copy never stands under the umask's mode.
    KESRA_TRY(ledger::ledger_create_private(target));
    KESRA_TRY_ASSIGN(vacuum, conn.prepare("VACUUM INTO ?1"));
    KESRA_TRY(vacuum.bind_text(1, utf8_lossy(target.native())));
    KESRA_TRY(vacuum.step());
    return ok_status();
}

Result<int> stored_version(SqlConnection& conn) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("PRAGMA user_version"));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return CoreError::db("PRAGMA user_version returned no row");
    return static_cast<int>(stmt.column_int64(0));
}

Status bring_to_current(SqlConnection& conn, const fs::path& data_dir) {
    KESRA_TRY_ASSIGN(version, stored_version(conn));
    KESRA_TRY(ledger::ledger_empty_schema_check(data_dir, version));
    if (version > kLedgerSchemaVersion)
        return CoreError::db(std::string(kLedgerNewerText) + " (schema v" + std::to_string(version) + ")");
    if (version >= 1 && version < kLedgerSchemaVersion)
        KESRA_TRY(premigrate_copy(conn, version));
    KESRA_TRY(ledger::migrate(conn, version));
    return ledger::ensure_query_support(conn);
}

} // namespace

namespace ledger {

fs::path premigrate_copy_path(const fs::path& folder, int version, const std::string& time_text) {
    const std::string stem = "ledger-premigrate-v" + std::to_string(version) + "-" + time_text;
    fs::path candidate = folder / (stem + ".db");
    for (unsigned long counter = 2; util::exists_lstat(candidate); ++counter)
        candidate = folder / (stem + "-" + std::to_string(counter) + ".db");
    return candidate;
}

} // namespace ledger

Result<SecretBytes> ledger_new_db_key() {
    SecretBytes key(kLedgerKeySize);
    if (Status filled = crypto::random_bytes(key.span()); !filled.ok()) {
        const IoError* cause = filled.error().cause();
        return CoreError::internal("OS random source failed: " + (cause ? cause->text() : filled.error().message()));
    }
    return key;
}

Result<SqlConnection> ledger_open_connection(const fs::path& db_path, const SecretBytes& key) {
    if (key.size() != kLedgerKeySize)
        return CoreError::key_store("stored database key has an unexpected length");
    KESRA_TRY_ASSIGN(handle,
                     ledger::cipher_open_connection(db_path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                                          SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
    SqlConnection conn(handle);
    if (sqlite3_busy_timeout(handle, kLedgerBusyTimeoutMs) != SQLITE_OK)
        return conn.error();
    KESRA_TRY(conn.exec("PRAGMA cipher_log_level = NONE;"));
    {
        const SecretString pragma = key_pragma(key);
        KESRA_TRY(conn.exec(pragma.c_str()));
    }
    KESRA_TRY(probe_key(conn));
    KESRA_TRY(conn.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
    // Every page read from disk is authenticated and decrypted again; a 64 MiB cache keeps a
    // ledger of 100,000 records in memory once read, so searches cost what they do on plain SQLite.
    KESRA_TRY(conn.exec("PRAGMA cache_size = -65536;"));
    // A fuzz run writes an event for every input; it never needs them after a power cut.
    if (fuzz_costs::lowered())
        KESRA_TRY(conn.exec("PRAGMA synchronous = OFF;"));
    return conn;
}

Result<SqlConnection> ledger_open_existing(const fs::path& db_path, SecretStore& store,
                                           std::optional<SecretBytes> stored) {
    if (stored) {
        Result<SqlConnection> opened = ledger_open_connection(db_path, *stored);
        if (opened.ok() || opened.error().code() != ErrorCode::KeyMissing)
            return opened;
    }
    KESRA_TRY_ASSIGN(found, open_with_set_aside(store, db_path, stored));
    if (!found)
        return CoreError::key_missing();
    return std::move(*found);
}

Result<Ledger> ledger_open(const fs::path& data_dir, SecretStore& store) {
    KESRA_TRY(data_dir_create(data_dir));
    const fs::path db_path = data_dir / kLedgerDbName;
    // An import that a dead process left half done is finished or undone first, so that a missing
    // kesra.db is never taken for a new device; then what dead imports and writes left goes.
    // Without the exclusive hold a handle is open (the ledger is in place) or an import runs, and
    // both wait for a later opening.
    {
        KESRA_TRY_ASSIGN(quiet, ledger_try_exclusive(data_dir));
        if (quiet) {
            if (struct stat st{}; ::lstat((data_dir / kImportJournalName).c_str(), &st) == 0)
                KESRA_TRY(ledger_import_settle(data_dir, store));
            ledger::ledger_folder_tidy(data_dir);
        }
    }
    KESRA_TRY_ASSIGN(hold, hold_for_open(data_dir, db_path));
    KESRA_TRY(ledger::ledger_file_check(data_dir));
    const bool db_exists = has_pages(db_path);
    KESRA_TRY_ASSIGN(conn, open_with_stored_key(store, db_path, util::exists_lstat(db_path)));
    KESRA_TRY(bring_to_current(conn, data_dir));
    // A new ledger's schema goes into kesra.db at once: a lost WAL must not take it along.
    if (!db_exists)
        (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    (void)ledger::ledger_files_private(db_path);
    ledger::ledger_made_mark(data_dir);
    KESRA_TRY(downgrade(hold));

    auto state = std::make_unique<Ledger::State>();
    state->dir = data_dir;
    state->hold = std::move(hold);
    state->conn = std::move(conn);
    return Ledger(std::move(state));
}

Status ledger_checkpoint(Ledger& ledger, CheckpointWait wait) {
    LedgerGuard guard = ledger.lock();
    return guard->exec(wait == CheckpointWait::passive ? "PRAGMA wal_checkpoint(PASSIVE);"
                                                       : "PRAGMA wal_checkpoint(TRUNCATE);");
}

Result<std::optional<LedgerFileLock>> ledger_try_exclusive(const fs::path& data_dir) {
    KESRA_TRY_ASSIGN(fd, open_lock_file(data_dir));
    LedgerFileLock hold = LedgerFileLockAccess::make(fd, Mode::exclusive);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::optional<LedgerFileLock>();
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    }
    return std::optional<LedgerFileLock>(std::move(hold));
}

} // namespace kesra
