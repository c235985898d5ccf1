// Thin owners of SQLite connections and statements: every failure becomes DB_ERROR with the
// engine's own text, and nothing outlives its owner.
#include <sqlite3.h>

#include <climits>
#include <functional>
#include <map>
#include <utility>

#include "kesra/ledger.hpp"

namespace kesra {

// The statements of one connection that wait for their next use, by their text. It outlives the
// connection when a kept statement is still out: that one is finalized when it comes back.
struct detail::StatementShelf {
    static constexpr std::size_t kMaxIdle = 64;

    // Goes false once, in close(). Statements still out share this shelf and read the flag in
    // release() to learn that they must finalize themselves.
    bool open = true;
    // Owns the statements in it; one in use is not listed. The transparent std::less<> lets
    // prepare_kept() search by string_view without building a string.
    std::map<std::string, sqlite3_stmt*, std::less<>> idle;

    void close() {
        for (auto& [sql, stmt] : idle)
            sqlite3_finalize(stmt);
        idle.clear();
        open = false;
    }
};

// ---- SqlStatement

SqlStatement::SqlStatement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<detail::StatementShelf> shelf)
    : stmt_(stmt), db_(db), shelf_(std::move(shelf)) {}

SqlStatement::SqlStatement(SqlStatement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), db_(std::exchange(o.db_, nullptr)), shelf_(std::move(o.shelf_)) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& o) noexcept {
    // Without this test a self-assignment would release the very statement it is meant to keep.
    if (this != &o) {
        release();
        stmt_ = std::exchange(o.stmt_, nullptr);
        db_ = std::exchange(o.db_, nullptr);
        shelf_ = std::move(o.shelf_);
    }
    return *this;
}

SqlStatement::~SqlStatement() {
    release();
}

// Ends ownership by shelving the statement or finalizing it. The members are emptied first, so a
// second call finds null and does nothing.
void SqlStatement::release() {
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    const std::shared_ptr<detail::StatementShelf> shelf = std::exchange(shelf_, nullptr);
    if (!stmt)
        return;
    if (shelf && shelf->open && shelf->idle.size() < detail::StatementShelf::kMaxIdle) {
        // The reset ends the statement's read; the cleared bindings leave no caller's value in it.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // Fails when the same text is already idle, which happens when two statements of one text
        // were out together: the first to come back is kept, the second is finalized below.
        if (shelf->idle.try_emplace(sqlite3_sql(stmt), stmt).second)
            return;
    }
    sqlite3_finalize(stmt);
}

namespace {

// SQLite keeps the message of the latest call on the connection, so this has to run before another
// call replaces it.
CoreError engine_error(sqlite3* db) {
    return CoreError::db(db ? sqlite3_errmsg(db) : "no database connection");
}

Status bound(int rc, sqlite3* db) {
    if (rc != SQLITE_OK)
        return engine_error(db);
    return ok_status();
}

} // namespace

Status SqlStatement::bind_text(int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return CoreError::db("text too large to bind");
    // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's buffer may go
    // right after.
    return bound(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT), db_);
}

Status SqlStatement::bind_secret(int index, const SecretString& secret) {
    if (secret.size() > static_cast<std::size_t>(INT_MAX))
        return CoreError::db("text too large to bind");
    // SQLITE_STATIC makes SQLite read the secret in place instead of copying it. The secret must
    // therefore stay alive and unchanged until the binding is replaced or cleared or the statement
    // is finalized.
    return bound(sqlite3_bind_text(stmt_, index, secret.c_str(), static_cast<int>(secret.size()), SQLITE_STATIC), db_);
}

Status SqlStatement::bind_int64(int index, std::int64_t value) {
    return bound(sqlite3_bind_int64(stmt_, index, value), db_);
}

Status SqlStatement::bind_null(int index) {
    return bound(sqlite3_bind_null(stmt_, index), db_);
}

Result<bool> SqlStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return engine_error(db_);
}

// SQLite reports the error of a failed last step() again here, so a failure does not mean that the
// reset itself went wrong.
Status SqlStatement::reset() {
    return bound(sqlite3_reset(stmt_), db_);
}

// Ask this before column_text() or column_secret() on the same column: they may convert the value,
// after which SQLite leaves its type undefined.
bool SqlStatement::column_is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string SqlStatement::column_text(int column) const {
    // The text is fetched before its size, because fetching may convert the value and the size
    // must be that of the converted text. NULL and empty text both come out as an empty string.
    const auto* text = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (!text || size <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// Works as column_text() does, but copies straight from SQLite's buffer into the SecretString,
// with no ordinary string in between.
SecretString SqlStatement::column_secret(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (!text || size <= 0)
        return SecretString();
    return SecretString(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t SqlStatement::column_int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

// ---- SqlConnection

SqlConnection::SqlConnection(SqlConnection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), shelf_(std::move(o.shelf_)) {}

SqlConnection& SqlConnection::operator=(SqlConnection&& o) noexcept {
    if (this != &o) {
        close();
        db_ = std::exchange(o.db_, nullptr);
        shelf_ = std::move(o.shelf_);
    }
    return *this;
}

SqlConnection::~SqlConnection() {
    close();
}

// Idle statements are finalized first. If others are still out, sqlite3_close_v2() defers the real
// close until the last of them is finalized; on a null handle it does nothing.
void SqlConnection::close() {
    if (shelf_) {
        shelf_->close();
        shelf_.reset();
    }
    // An open transaction is rolled back by the close.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

Status SqlConnection::exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return ok_status();
    // The message belongs to SQLite's allocator, so it is copied before being freed. When there is
    // none, the text for the result code stands in.
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return CoreError::db(std::move(text));
}

Result<SqlStatement> SqlConnection::prepare(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX))
        return CoreError::db("statement too large");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return engine_error(db_);
    }
    // With no shelf given, release() finalizes this statement instead of keeping it.
    return SqlStatement(stmt, db_);
}

// Takes an idle statement of exactly this text, or compiles one that release() will shelve later.
// Asking again while the first is still out compiles a second.
Result<SqlStatement> SqlConnection::prepare_kept(std::string_view sql) {
    if (!shelf_)
        shelf_ = std::make_shared<detail::StatementShelf>();
    if (const auto it = shelf_->idle.find(sql); it != shelf_->idle.end()) {
        sqlite3_stmt* stmt = it->second;
        // Ownership passes to the returned SqlStatement, so the entry must go, or the same
        // statement could be handed out twice.
        shelf_->idle.erase(it);
        return SqlStatement(stmt, db_, shelf_);
    }
    if (sql.size() > static_cast<std::size_t>(INT_MAX))
        return CoreError::db("statement too large");
    sqlite3_stmt* stmt = nullptr;
    // The flag tells SQLite that the statement will live long, so that it spares its small
    // lookaside memory.
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return engine_error(db_);
    }
    // Kept under the text the engine holds, which is what it is looked up by; a text the engine
    // holds otherwise (a second statement after the first) is not kept.
    const char* held = stmt ? sqlite3_sql(stmt) : nullptr;
    if (!held || std::string_view(held) != sql)
        return SqlStatement(stmt, db_);
    return SqlStatement(stmt, db_, shelf_);
}

CoreError SqlConnection::error() const {
    return engine_error(db_);
}

int SqlConnection::error_code() const {
    return sqlite3_errcode(db_);
}

bool SqlConnection::in_transaction() const {
    // SQLite turns autocommit off at BEGIN and on again when the transaction ends, so 0 means one
    // is open.
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t SqlConnection::changes() const {
    return sqlite3_changes64(db_);
}

void SqlConnection::rollback_if_open() {
    // SQLite may already have rolled back by itself after an error such as a full disk, and a
    // ROLLBACK would then fail, hence the test first.
    if (in_transaction())
        (void)exec("ROLLBACK");
}

} // namespace kesra
