// The open ledger: the encrypted database kesra.db of a data directory, its one connection behind a
// mutex, the settings cache of that directory and a shared flock on ledger.lock held for the
// handle's whole life. Here: opening (the key from the secret store, creation serialised across
// processes, the schema migrations), the scoped lock through which every statement runs, BEGIN
// IMMEDIATE transactions, and the exclusive try that tells whether any handle has the ledger open.
// Not here: records, events, meta values and queries (they run on this handle), the secret stores
// themselves, snapshots, restore and quarantine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kesra {

class SecretStore;
class SettingsCache;
namespace detail {
struct StatementShelf;
}

inline constexpr std::string_view kLedgerDbName = "kesra.db";
inline constexpr std::string_view kLedgerLockName = "ledger.lock";
// Left in the data directory once a ledger was made or opened there: without it a missing kesra.db
// is a first start, with it a lost ledger that no new, empty one may replace.
inline constexpr std::string_view kLedgerMadeName = "ledger.made";
// The fixed beginnings of the DB_ERROR texts of a damaged or lost ledger.
inline constexpr std::string_view kLedgerDamagedText = "the ledger is damaged";
inline constexpr std::string_view kLedgerMissingText = "the ledger is missing";
inline constexpr int kLedgerSchemaVersion = 8;
inline constexpr int kLedgerBusyTimeoutMs = 5000;
inline constexpr std::size_t kLedgerKeySize = 32;
// The fixed beginning of the DB_ERROR for a ledger of a newer schema ("... (schema v9)").
inline constexpr std::string_view kLedgerNewerText = "the ledger was created by a newer Kesra-ZIP";

// One prepared statement; finalized when released, or, when it came from prepare_kept, reset with
// its bindings cleared and kept for the next use. Bind indexes and columns count as SQLite's do
// (parameters from 1, columns from 0). Errors are DB_ERROR with the engine's text.
class SqlStatement {
public:
    SqlStatement(SqlStatement&& o) noexcept;
    SqlStatement& operator=(SqlStatement&& o) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    ~SqlStatement();

    Status bind_text(int index, std::string_view text);
    Status bind_int64(int index, std::int64_t value);
    Status bind_null(int index);
    // Binds a secret without copying it into the engine's memory: `secret` must stay alive and
    // unchanged until the statement is finalized, reset or bound again.
    Status bind_secret(int index, const SecretString& secret);

    // True when a row is ready, false when the statement is done.
    Result<bool> step();
    // Makes the statement ready to run again; the bindings stay.
    Status reset();

    bool column_is_null(int column) const;
    std::string column_text(int column) const; // NULL gives ""
    SecretString column_secret(int column) const;
    std::int64_t column_int64(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class SqlConnection;
    SqlStatement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    SqlStatement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<detail::StatementShelf> shelf);
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::shared_ptr<detail::StatementShelf> shelf_; // where a kept statement goes back to
};

// One open, keyed database connection; closed when released (errors of closing are ignored).
class SqlConnection {
public:
    SqlConnection() = default;
    explicit SqlConnection(sqlite3* db) : db_(db) {}
    SqlConnection(SqlConnection&& o) noexcept;
    SqlConnection& operator=(SqlConnection&& o) noexcept;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    ~SqlConnection();

    sqlite3* handle() const { return db_; }

    // Runs one or more statements, stopping at the first that fails.
    Status exec(const char* sql);
    Status exec(const std::string& sql) { return exec(sql.c_str()); }
    Result<SqlStatement> prepare(std::string_view sql);
    // As prepare, for a statement this connection runs again and again: released, it is reset, its
    // bindings are cleared and it waits, prepared, for the next prepare_kept of the same text. For
    // one statement of fixed text (what changes is bound), never one that binds or reads a secret:
    // nothing wipes the engine's copies of values. Every kept statement is finalized before the
    // connection closes.
    Result<SqlStatement> prepare_kept(std::string_view sql);

    // DB_ERROR with the engine's text for the last failure on this connection.
    CoreError error() const;
    // The engine's result code of the last failure (SQLITE_NOTADB ...).
    int error_code() const;
    bool in_transaction() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    // BEGIN IMMEDIATE, `steps()`, COMMIT; ROLLBACK when the connection is still inside a transaction
    // after COMMIT or a failed step (a failing ROLLBACK is dropped). `steps` returns a Result; its
    // value is returned only after COMMIT succeeded, else the first error.
    template <class Steps> auto transaction(Steps&& steps) -> decltype(steps());

private:
    void rollback_if_open();
    void close();

    sqlite3* db_ = nullptr;
    std::shared_ptr<detail::StatementShelf> shelf_; // made by the first prepare_kept
};

// A hold of the flock on a data directory's ledger.lock; released when it goes away.
class LedgerFileLock {
public:
    enum class Mode : std::uint8_t { shared, exclusive };

    LedgerFileLock() = default;
    LedgerFileLock(LedgerFileLock&& o) noexcept;
    LedgerFileLock& operator=(LedgerFileLock&& o) noexcept;
    LedgerFileLock(const LedgerFileLock&) = delete;
    LedgerFileLock& operator=(const LedgerFileLock&) = delete;
    ~LedgerFileLock();

    bool held() const { return fd_ >= 0; }
    Mode mode() const { return mode_; }

private:
    friend struct LedgerFileLockAccess;
    LedgerFileLock(int fd, Mode mode) : fd_(fd), mode_(mode) {}

    int fd_ = -1;
    Mode mode_ = Mode::shared;
};

// The connection while the ledger mutex is held; the mutex is released when this goes away.
class LedgerGuard {
public:
    SqlConnection& conn() { return *conn_; }
    SqlConnection& operator*() { return *conn_; }
    SqlConnection* operator->() { return conn_; }

private:
    friend class Ledger;
    LedgerGuard(std::unique_lock<std::mutex> lock, SqlConnection* conn) : lock_(std::move(lock)), conn_(conn) {}

    std::unique_lock<std::mutex> lock_;
    SqlConnection* conn_;
};

// An open ledger (owned by whoever opened it). Two handles of one data directory are two
// independent connections to the same file. Dropping the handle closes the connection, then
// releases its hold on ledger.lock. A moved-from handle may only be destroyed or assigned to.
class Ledger {
public:
    Ledger(Ledger&&) noexcept;
    Ledger& operator=(Ledger&&) noexcept;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    ~Ledger();

    // The data directory as the caller gave it to ledger_open.
    const std::filesystem::path& dir() const;

    // Locks the connection for the life of the guard; every statement of the ledger runs so.
    LedgerGuard lock();

    // Locks the connection and runs `steps(conn)` in one BEGIN IMMEDIATE transaction.
    template <class Steps> auto write(Steps&& steps) {
        LedgerGuard guard = lock();
        SqlConnection& conn = guard.conn();
        return conn.transaction([&] { return steps(conn); });
    }

    // The settings of this ledger's data directory, for settings_load_cached and settings_save.
    SettingsCache& settings_cache();

private:
    struct State;
    friend Result<Ledger> ledger_open(const std::filesystem::path& data_dir, SecretStore& store);
    explicit Ledger(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

// Opens the ledger of a data directory, creating the directory (0700), the key and the database as
// needed, and migrating an older schema after copying it aside. The handle holds ledger.lock shared;
// while kesra.db does not exist the opener holds it exclusively, so the first opener of a new
// directory makes the one key and database and every other opener, in any process, waits for it.
// A process must drop its own handles of a directory before it opens one while that directory's
// kesra.db is missing (the exclusive wait would otherwise wait on itself).
// A kesra.db that is missing or empty where ledger.made says a ledger was, or that cannot be a
// ledger (blank, cut short, a plain database), is never created over: DB_ERROR "the ledger is
// missing: ..." or "the ledger is damaged: ...", naming the snapshots and backups to restore from.
// Orphans of dead imports and temporary files in the folder are removed while no handle is open.
// Errors: Io (folder, lock file), the store's errors, KEY_MISSING (database without a key, or a
// key that does not open it), KEYSTORE_ERROR (a stored key of the wrong length), INTERNAL (random
// source), DB_ERROR (engine, pre-migration copy, migrations, a schema newer than 8).
Result<Ledger> ledger_open(const std::filesystem::path& data_dir, SecretStore& store);

// How a checkpoint treats readers in other processes: `empty` waits for them (up to the busy
// timeout) and empties the WAL; `passive` copies what it can at once and waits for nobody.
enum class CheckpointWait : std::uint8_t { passive, empty };

// Copies the committed pages of the WAL into kesra.db, so that kesra.db alone holds the ledger. A
// reader in another process may keep part of it in the WAL until later; that is no error. DB_ERROR
// when the checkpoint itself fails.
Status ledger_checkpoint(Ledger& ledger, CheckpointWait wait = CheckpointWait::empty);

// Opens and keys one connection to a ledger file (created when missing): busy timeout, raw key, key
// probe, WAL, foreign keys. It takes no lock on ledger.lock. KEYSTORE_ERROR "stored database key has
// an unexpected length" for a key that is not 32 bytes; KEY_MISSING when the key does not open the
// file; DB_ERROR otherwise.
Result<SqlConnection> ledger_open_connection(const std::filesystem::path& db_path, const SecretBytes& key);

// Opens an existing ledger file with the folder's key (`stored`, as read from the store). When that
// key is missing or does not fit, the first of the store's set-aside keys that opens the file does,
// and becomes the folder's key again; the key that did not fit is set aside first. KEY_MISSING when
// no key fits; the store is then unchanged.
Result<SqlConnection> ledger_open_existing(const std::filesystem::path& db_path, SecretStore& store,
                                           std::optional<SecretBytes> stored);

// 32 bytes from the operating system's random source; INTERNAL "OS random source failed: ..." when it
// fails.
Result<SecretBytes> ledger_new_db_key();

// Takes ledger.lock of the data directory exclusively without waiting: the hold when no ledger
// handle of any process has the ledger open (and none is being opened), nullopt when one has.
// While the hold lasts every ledger_open of the directory waits. Io when the lock file cannot be
// opened (the directory must exist) or locked.
Result<std::optional<LedgerFileLock>> ledger_try_exclusive(const std::filesystem::path& data_dir);

// ---- template definitions

template <class Steps> auto SqlConnection::transaction(Steps&& steps) -> decltype(steps()) {
    if (Status begun = exec("BEGIN IMMEDIATE"); !begun.ok()) {
        rollback_if_open();
        return std::move(begun).error();
    }
    auto result = steps();
    if (result.ok()) {
        if (Status committed = exec("COMMIT"); !committed.ok()) {
            rollback_if_open();
            return std::move(committed).error();
        }
    }
    rollback_if_open();
    return result;
}

} // namespace kesra
