// The ledger's schema, migration by migration. Migrations 1 to 7 each run as one batch inside
// BEGIN IMMEDIATE that ends by setting user_version, so each applies wholly or not at all.
// Migration 8 rewrites the stored CREATE TABLE of records (SQLite cannot alter a CHECK) and then
// adds a column; the rewrite commits on its own and is recognised when a later open finds it done.
#include "ledger/schema.hpp"

#include <array>
#include <string>

namespace kesra::ledger {
namespace {

constexpr std::array<std::string_view, 7> kMigrations = {
    // 1: records and events, two indexes, the full-text table and its triggers.
    "\n"
    "CREATE TABLE records(\n"
    "  id TEXT PRIMARY KEY,\n"
    "  status TEXT NOT NULL CHECK(status IN ('pending','ok','failed')),\n"
    "  label TEXT NOT NULL,\n"
    "  source_path TEXT NOT NULL,\n"
    "  output_path TEXT NOT NULL,\n"
    "  password TEXT NOT NULL,\n"
    "  password_origin TEXT NOT NULL CHECK(password_origin IN ('generated','manual')),\n"
    "  stamped INTEGER NOT NULL,\n"
    "  fingerprint TEXT,\n"
    "  zip_size INTEGER,\n"
    "  entry_count INTEGER,\n"
    "  total_uncompressed INTEGER,\n"
    "  note TEXT NOT NULL DEFAULT '',\n"
    "  created_at TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX idx_records_fp ON records(fingerprint);\n"
    "CREATE INDEX idx_records_created ON records(created_at DESC);\n"
    "CREATE VIRTUAL TABLE records_fts USING fts5(\n"
    "  label, note, source_path, content='records', content_rowid='rowid', tokenize='trigram');\n"
    "CREATE TRIGGER records_ai AFTER INSERT ON records BEGIN\n"
    "  INSERT INTO records_fts(rowid,label,note,source_path)\n"
    "    VALUES(new.rowid,new.label,new.note,new.source_path);\n"
    "END;\n"
    "CREATE TRIGGER records_ad AFTER DELETE ON records BEGIN\n"
    "  INSERT INTO records_fts(records_fts,rowid,label,note,source_path)\n"
    "    VALUES('delete',old.rowid,old.label,old.note,old.source_path);\n"
    "END;\n"
    "CREATE TRIGGER records_au AFTER UPDATE ON records BEGIN\n"
    "  INSERT INTO records_fts(records_fts,rowid,label,note,source_path)\n"
    "    VALUES('delete',old.rowid,old.label,old.note,old.source_path);\n"
    "  INSERT INTO records_fts(rowid,label,note,source_path)\n"
    "    VALUES(new.rowid,new.label,new.note,new.source_path);\n"
    "END;\n"
    "CREATE TABLE events(\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  record_id TEXT,\n"
    "  kind TEXT NOT NULL,\n"
    "  detail TEXT NOT NULL DEFAULT '',\n"
    "  at TEXT NOT NULL\n"
    ");\n",
    // 2: sha256, verified, encrypted, their index and meta.
    "\n"
    "ALTER TABLE records ADD COLUMN sha256 TEXT;\n"
    "ALTER TABLE records ADD COLUMN verified INTEGER NOT NULL DEFAULT 1;\n"
    "ALTER TABLE records ADD COLUMN encrypted INTEGER NOT NULL DEFAULT 1;\n"
    "CREATE INDEX idx_records_sha256 ON records(sha256);\n"
    "CREATE TABLE meta(\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ");\n",
    // 3: purged_at.
    "\n"
    "ALTER TABLE records ADD COLUMN purged_at TEXT;\n",
    // 4: kind.
    "\n"
    "ALTER TABLE records ADD COLUMN kind TEXT NOT NULL DEFAULT 'created'\n"
    "  CHECK(kind IN ('created','extracted'));\n",
    // 5: record_entries.
    "\n"
    "CREATE TABLE record_entries(\n"
    "  record_id TEXT NOT NULL,\n"
    "  idx INTEGER NOT NULL,\n"
    "  path TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  is_dir INTEGER NOT NULL,\n"
    "  PRIMARY KEY(record_id, idx)\n"
    ") WITHOUT ROWID;\n",
    // 6: last_used_at and use_count.
    "\n"
    "ALTER TABLE records ADD COLUMN last_used_at TEXT;\n"
    "ALTER TABLE records ADD COLUMN use_count INTEGER NOT NULL DEFAULT 0;\n",
    // 7: format, owner_password, pdf_restrictions and the format index.
    "\n"
    "ALTER TABLE records ADD COLUMN format TEXT NOT NULL DEFAULT 'zip' CHECK(format IN ('zip','pdf'));\n"
    "ALTER TABLE records ADD COLUMN owner_password TEXT;\n"
    "ALTER TABLE records ADD COLUMN pdf_restrictions INTEGER NOT NULL DEFAULT 0;\n"
    "CREATE INDEX idx_records_format ON records(format);\n",
};

constexpr std::string_view kOldStatusCheck = "CHECK(status IN ('pending','ok','failed'))";
constexpr std::string_view kNewStatusCheck = "CHECK(status IN ('pending','ok','failed','interrupted'))";
constexpr char kConstraintNotFound[] = "schema v8: the status constraint of the records table was not found";

// Runs migration 1 to 7 as one batch. A failed batch leaves its transaction open; it is rolled back
// here so that user_version keeps its old value.
Status run_batch(SqlConnection& conn, int number) {
    const std::string batch = "BEGIN IMMEDIATE; " + std::string(migration_sql(number)) +
                              " PRAGMA user_version = " + std::to_string(number) + "; COMMIT;";
    Status done = conn.exec(batch);
    if (!done.ok() && conn.in_transaction())
        (void)conn.exec("ROLLBACK");
    return done;
}

Result<std::int64_t> single_integer(SqlConnection& conn, std::string_view sql) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(sql));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return CoreError::db(std::string(sql) + " returned no row");
    return stmt.column_int64(0);
}

// Whether the stored definition of records already carries the widened constraint: an earlier
// migration 8 committed its rewrite and then stopped (a failed integrity check, or the process died).
Result<bool> status_check_widened(SqlConnection& conn) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT count(*) FROM sqlite_master "
                                        "WHERE type = 'table' AND name = 'records' AND instr(sql, ?1) > 0"));
    KESRA_TRY(stmt.bind_text(1, kNewStatusCheck));
    KESRA_TRY_ASSIGN(row, stmt.step());
    return row && stmt.column_int64(0) == 1;
}

enum class Rewrite : std::uint8_t { done, already_done };

// The rewrite of the status constraint inside the open BEGIN IMMEDIATE with writable_schema on.
Result<Rewrite> rewrite_status_check(SqlConnection& conn) {
    // Read inside the write transaction, so that no other writer can move it meanwhile.
    KESRA_TRY_ASSIGN(schema_version, single_integer(conn, "PRAGMA schema_version"));
    KESRA_TRY_ASSIGN(update, conn.prepare("UPDATE sqlite_master SET sql = replace(sql, ?1, ?2)\n"
                                          "             WHERE type = 'table' AND name = 'records' "
                                          "AND instr(sql, ?1) > 0"));
    KESRA_TRY(update.bind_text(1, kOldStatusCheck));
    KESRA_TRY(update.bind_text(2, kNewStatusCheck));
    KESRA_TRY(update.step());
    const std::int64_t changed = conn.changes();
    if (changed == 0) {
        KESRA_TRY_ASSIGN(widened, status_check_widened(conn));
        if (widened)
            return Rewrite::already_done;
    }
    if (changed != 1)
        return CoreError::db(kConstraintNotFound);
    KESRA_TRY(
        conn.exec("PRAGMA schema_version = " + std::to_string(schema_version + 1) + "; PRAGMA writable_schema = OFF;"));
    return Rewrite::done;
}

Result<std::string> integrity_check(SqlConnection& conn) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("PRAGMA integrity_check"));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return CoreError::db("PRAGMA integrity_check returned no row");
    return stmt.column_text(0);
}

} // namespace

std::string_view migration_sql(int number) {
    if (number < 1 || number > static_cast<int>(kMigrations.size()))
        return {};
    return kMigrations[static_cast<std::size_t>(number - 1)];
}

Status ledger_migrate_v8(SqlConnection& conn) {
    KESRA_TRY(conn.exec("BEGIN IMMEDIATE; PRAGMA writable_schema = ON;"));
    Result<Rewrite> rewrite = rewrite_status_check(conn);
    if (!rewrite.ok() || *rewrite == Rewrite::already_done) {
        (void)conn.exec("PRAGMA writable_schema = OFF; ROLLBACK;");
        if (!rewrite.ok())
            return std::move(rewrite).error();
    } else {
        KESRA_TRY(conn.exec("COMMIT;"));
    }

    const Result<std::string> check = integrity_check(conn);
    if (!check.ok())
        return check.error();
    if (check.value() != "ok")
        return CoreError::db("schema v8: integrity check: " + check.value());
    Status added = conn.exec("BEGIN IMMEDIATE; ALTER TABLE records ADD COLUMN recovered_at TEXT;\n"
                             "         PRAGMA user_version = 8; COMMIT;");
    if (!added.ok() && conn.in_transaction())
        (void)conn.exec("ROLLBACK");
    return added;
}

Status migrate(SqlConnection& conn, int stored) {
    for (int number = stored < 0 ? 1 : stored + 1; number <= kLedgerSchemaVersion; ++number) {
        if (number == kLedgerSchemaVersion)
            KESRA_TRY(ledger_migrate_v8(conn));
        else
            KESRA_TRY(run_batch(conn, number));
    }
    return ok_status();
}

} // namespace kesra::ledger
