// Record, event and meta writes. Every statement is a fixed text with bound parameters; passwords
// are bound straight from their secret buffers, and every time is clock_now_text of the statement.
// The statements every compress job runs and that bind no secret (its event, its completion, its
// entries) stay prepared on the connection: compiling them with the records triggers cost more
// than running them.
#include "kesra/ledger_writes.hpp"

#include <array>
#include <limits>

#include "kesra/clock.hpp"
#include "util/enum_names.hpp"

namespace kesra {
namespace {

// Turns changes to records, events and meta values into parameterized statements: each function
// prepares one, binds its values and steps it. The functions that take a SqlConnection do no
// locking of their own, so several can be combined in one Ledger::write; those that take a Ledger
// go through its write or lock. A record is inserted as pending and later marked ok or failed by
// its id, while finished PDF and extracted records are inserted as ok at once. The numbers bound
// in a function must match the ?N of its SQL text here, so the two have to be changed together.
constexpr std::array<std::string_view, 2> kOriginNames{"generated", "manual"};
// These texts are stored in events.kind. Renaming one would leave earlier rows with a name that
// event_kind_from_name no longer finds.
constexpr std::array<std::string_view, 12> kEventNames{
    "compress", "compress_unencrypted", "extract",     "reveal",        "copy",       "backup_export", "backup_import",
    "purge",    "ledger_reset",         "pdf_protect", "pdf_unprotect", "reconciled",
};

constexpr char kMetaGetSql[] = "SELECT value FROM meta WHERE key=?1";
// An upsert: `excluded.value` is the value just offered, so a second set of the same key
// overwrites the first instead of failing.
constexpr char kMetaSetSql[] = "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                               "value=excluded.value";
constexpr char kMetaDeleteSql[] = "DELETE FROM meta WHERE key=?1";
constexpr char kInsertEventSql[] = "INSERT INTO events(record_id, kind, detail, at) VALUES(?1, ?2, ?3, ?4)";
// ?10 fills both created_at and updated_at, so a new record starts with the two equal.
constexpr char kInsertPendingSql[] =
    "INSERT INTO records(id, status, label, source_path, output_path, password, password_origin, stamped, "
    "encrypted, note, created_at, updated_at, format, owner_password, pdf_restrictions) VALUES(?1, 'pending', "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11, ?12, ?13)";
// The label and output path are written again, as they may differ from those of the pending row.
// The id alone selects the row, whatever its status.
constexpr char kMarkOkSql[] = "UPDATE records SET status='ok', label=?2, output_path=?3, fingerprint=?4, sha256=?5, "
                              "verified=?6, zip_size=?7, entry_count=?8, total_uncompressed=?9, updated_at=?10 "
                              "WHERE id=?1";
constexpr char kMarkFailedSql[] = "UPDATE records SET status='failed', updated_at=?2 WHERE id=?1";
// One time serves both columns. Running it again moves purged_at to the later time.
constexpr char kSetPurgedSql[] = "UPDATE records SET purged_at=?2, updated_at=?2 WHERE id=?1";
// The count is raised inside the statement, so no earlier read can go stale. updated_at stays as
// it is: use is not a change of the record.
constexpr char kMarkUsedSql[] = "UPDATE records SET last_used_at=?2, use_count=use_count+1 WHERE id=?1";
// Some parameters fill several columns: ?9, the file size, goes into zip_size and
// total_uncompressed, and ?11 into all three times. ?10 puts the page count into entry_count. The
// record starts as used once.
constexpr char kInsertPdfRecordSql[] =
    "INSERT INTO records(id, status, kind, label, source_path, output_path, password, password_origin, stamped, "
    "encrypted, verified, fingerprint, sha256, zip_size, entry_count, total_uncompressed, note, created_at, "
    "updated_at, last_used_at, use_count, format, owner_password, pdf_restrictions) VALUES(?1, 'ok', 'extracted', "
    "?2, ?3, ?4, ?5, 'manual', 0, ?6, 1, ?7, ?8, ?9, ?10, ?9, '', ?11, ?11, ?11, 1, 'pdf', ?12, ?13)";
// Unlike the PDF insert, this fixes encrypted at 1 and leaves out format, owner_password and
// pdf_restrictions, which get the defaults of the table.
constexpr char kInsertExtractedSql[] =
    "INSERT INTO records(id, status, kind, label, source_path, output_path, password, password_origin, stamped, "
    "encrypted, verified, fingerprint, sha256, zip_size, entry_count, total_uncompressed, note, created_at, "
    "updated_at, last_used_at, use_count) VALUES(?1, 'ok', 'extracted', ?2, ?3, ?4, ?5, 'manual', 0, 1, 1, ?6, ?7, "
    "?8, ?9, ?10, '', ?11, ?11, ?11, 1)";
// The same password again matches no row, so updated_at does not move. The IS NULL test is needed
// because `NULL<>?2` is NULL in SQL, not true, and a first owner password would never be stored.
constexpr char kSetOwnerPasswordSql[] =
    "UPDATE records SET owner_password=?2, updated_at=?3 WHERE id=?1 AND (owner_password IS NULL OR "
    "owner_password<>?2)";
constexpr char kInsertEntrySql[] = "INSERT INTO record_entries(record_id, idx, path, size, is_dir) "
                                   "VALUES(?1, ?2, ?3, ?4, ?5)";

std::int64_t flag(bool b) {
    return b ? 1 : 0;
}

// SQLite integers are signed; a size beyond that range must not wrap into a negative one.
Status bind_unsigned(SqlStatement& stmt, int index, std::uint64_t value) {
    // 9223372036854775807 is still bound; one more is refused. The refusal comes while binding,
    // before the statement has run, so no row is changed.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return CoreError::db("integer too large for the ledger: " + std::to_string(value));
    return stmt.bind_int64(index, static_cast<std::int64_t>(value));
}

// Runs a prepared statement that returns no rows.
Status run(SqlStatement& stmt) {
    // Only an error matters here; whether step reported a row is dropped.
    KESRA_TRY(stmt.step());
    return ok_status();
}

// ?1 to ?5 of every record insert: id, label, source path, output path and password.
Status bind_record_head(SqlStatement& stmt, const Uuid& id, std::string_view label, std::string_view source_path,
                        std::string_view output_path, const SecretString& password) {
    // The record inserts rely on these five positions and number their own parameters from ?6.
    // Moving one here means changing all of those SQL texts.
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY(stmt.bind_text(2, label));
    KESRA_TRY(stmt.bind_text(3, source_path));
    KESRA_TRY(stmt.bind_text(4, output_path));
    return stmt.bind_secret(5, password);
}

// The one-row rule of the record updates.
Status one_row_changed(SqlConnection& conn, const Uuid& id) {
    // changes() speaks of the latest write on the connection, so this has to follow the update
    // directly, with no other write in between. An unknown id changes 0 rows and becomes an error.
    if (conn.changes() != 1)
        return CoreError::db("record " + id.to_string() + " not found");
    return ok_status();
}

// Updates of the form "... updated_at=?2 WHERE id=?1".
Status update_with_time(SqlConnection& conn, const char* sql, const Uuid& id) {
    // Does not look at how many rows changed; callers that need the record to exist add
    // one_row_changed.
    KESRA_TRY_ASSIGN(stmt, conn.prepare(sql));
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY(stmt.bind_text(2, clock_now_text()));
    return run(stmt);
}

// A meta value read straight into a secret buffer, for the default passwords.
Result<std::optional<SecretString>> meta_get_secret(SqlConnection& conn, std::string_view key) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kMetaGetSql));
    KESRA_TRY(stmt.bind_text(1, key));
    KESRA_TRY_ASSIGN(row, stmt.step());
    // No row means never set. A row with an empty value still comes back as a value.
    if (!row)
        return std::optional<SecretString>();
    return std::optional<SecretString>(stmt.column_secret(0));
}

std::string_view default_password_key(bool pdf) {
    // The PDF default and the general one are separate meta rows; neither stands in for the other
    // here.
    return pdf ? kMetaDefaultPasswordPdf : kMetaDefaultPassword;
}

} // namespace

std::string_view password_origin_name(PasswordOrigin o) { return detail::enum_name(kOriginNames, o); }
std::optional<PasswordOrigin> password_origin_from_name(std::string_view name) {
    return detail::enum_from_name<PasswordOrigin>(kOriginNames, name);
}
std::string_view event_kind_name(EventKind k) { return detail::enum_name(kEventNames, k); }
std::optional<EventKind> event_kind_from_name(std::string_view name) {
    return detail::enum_from_name<EventKind>(kEventNames, name);
}

// ---- Connection operations

Result<std::optional<std::string>> ledger_meta_get(SqlConnection& conn, std::string_view key) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kMetaGetSql));
    KESRA_TRY(stmt.bind_text(1, key));
    KESRA_TRY_ASSIGN(row, stmt.step());
    // A missing key is an answer, not an error: banner_state_read, for one, takes the empty
    // optional to mean that no recovery key was created.
    if (!row)
        return std::optional<std::string>();
    return std::optional<std::string>(stmt.column_text(0));
}

Status ledger_meta_set(SqlConnection& conn, std::string_view key, std::string_view value) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kMetaSetSql));
    KESRA_TRY(stmt.bind_text(1, key));
    KESRA_TRY(stmt.bind_text(2, value));
    return run(stmt);
}

// The overload for secrets: the same upsert, but the value is bound as a secret. Passing a plain
// string picks the other overload.
Status ledger_meta_set(SqlConnection& conn, std::string_view key, const SecretString& value) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kMetaSetSql));
    KESRA_TRY(stmt.bind_text(1, key));
    KESRA_TRY(stmt.bind_secret(2, value));
    return run(stmt);
}

// Succeeds when the key is not there, which record_success relies on when it clears an error that
// may never have been set.
Status ledger_meta_delete(SqlConnection& conn, std::string_view key) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kMetaDeleteSql));
    KESRA_TRY(stmt.bind_text(1, key));
    return run(stmt);
}

Status ledger_insert_event(SqlConnection& conn, const std::optional<Uuid>& record_id, EventKind kind,
                           std::string_view detail) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(kInsertEventSql));
    // An event without a record binds NULL explicitly. SQLite keeps bindings over a reset, so a
    // reused statement must not be left to carry the id of an earlier event.
    if (record_id)
        KESRA_TRY(stmt.bind_text(1, record_id->to_string()));
    else
        KESRA_TRY(stmt.bind_null(1));
    KESRA_TRY(stmt.bind_text(2, event_kind_name(kind)));
    KESRA_TRY(stmt.bind_text(3, detail));
    KESRA_TRY(stmt.bind_text(4, clock_now_text()));
    return run(stmt);
}

Status ledger_insert_pending_record(SqlConnection& conn, const PendingRecord& record) {
    // The presence of an owner password alone makes the record a PDF one. Without it the row gets
    // format zip, a NULL owner password and restrictions 0, whatever record.restrictions holds; an
    // owner password that is present but empty still means PDF.
    const bool pdf = record.owner_password.has_value();
    // Prepared for this call only: SQLite holds bound values until they are rebound, cleared or
    // finalized, and a kept statement could hold on to the passwords.
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kInsertPendingSql));
    KESRA_TRY(bind_record_head(stmt, record.id, record.label, record.source_path, record.output_path, record.password));
    KESRA_TRY(stmt.bind_text(6, password_origin_name(record.password_origin)));
    KESRA_TRY(stmt.bind_int64(7, flag(record.stamped)));
    KESRA_TRY(stmt.bind_int64(8, flag(record.encrypted)));
    KESRA_TRY(stmt.bind_text(9, record.note));
    KESRA_TRY(stmt.bind_text(10, clock_now_text()));
    KESRA_TRY(stmt.bind_text(11, record_format_name(pdf ? RecordFormat::pdf : RecordFormat::zip)));
    if (pdf)
        KESRA_TRY(stmt.bind_secret(12, *record.owner_password));
    else
        KESRA_TRY(stmt.bind_null(12));
    KESRA_TRY(stmt.bind_int64(13, pdf ? static_cast<std::int64_t>(record.restrictions.to_bits()) : 0));
    return run(stmt);
}

Status ledger_mark_record_ok(SqlConnection& conn, const Uuid& id, const RecordCompletion& completion) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(kMarkOkSql));
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY(stmt.bind_text(2, completion.label));
    KESRA_TRY(stmt.bind_text(3, completion.output_path));
    KESRA_TRY(stmt.bind_text(4, completion.fingerprint));
    KESRA_TRY(stmt.bind_text(5, completion.sha256));
    KESRA_TRY(stmt.bind_int64(6, flag(completion.verified)));
    // A count too large for the ledger returns here, before the update runs, and the record keeps
    // its earlier status.
    KESRA_TRY(bind_unsigned(stmt, 7, completion.zip_size));
    KESRA_TRY(bind_unsigned(stmt, 8, completion.entry_count));
    KESRA_TRY(bind_unsigned(stmt, 9, completion.total_uncompressed));
    KESRA_TRY(stmt.bind_text(10, clock_now_text()));
    KESRA_TRY(run(stmt));
    // Without this check, completing an id that is not in the table would look like success.
    return one_row_changed(conn, id);
}

Status ledger_mark_record_failed(SqlConnection& conn, const Uuid& id) {
    KESRA_TRY(update_with_time(conn, kMarkFailedSql, id));
    return one_row_changed(conn, id);
}

// Stamps the row and deletes nothing.
Status ledger_set_purged_at(SqlConnection& conn, const Uuid& id) {
    KESRA_TRY(update_with_time(conn, kSetPurgedSql, id));
    return one_row_changed(conn, id);
}

// Leaves out the one-row check, so an unknown id is no error here.
Status ledger_mark_used(SqlConnection& conn, const Uuid& id) {
    return update_with_time(conn, kMarkUsedSql, id);
}

Status ledger_insert_pdf_password_record(SqlConnection& conn, const PdfPasswordRecord& r) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kInsertPdfRecordSql));
    KESRA_TRY(bind_record_head(stmt, r.id, r.label, r.source_path, r.output_path, r.password));
    // Encrypted follows the password bound as ?5 alone: with an empty one the column is 0, even if
    // an owner password is stored.
    KESRA_TRY(stmt.bind_int64(6, r.password.empty() ? 0 : 1));
    KESRA_TRY(stmt.bind_text(7, r.fingerprint));
    KESRA_TRY(stmt.bind_text(8, r.sha256));
    KESRA_TRY(bind_unsigned(stmt, 9, r.size));
    KESRA_TRY(bind_unsigned(stmt, 10, r.pages));
    KESRA_TRY(stmt.bind_text(11, clock_now_text()));
    if (r.owner_password)
        KESRA_TRY(stmt.bind_secret(12, *r.owner_password));
    else
        KESRA_TRY(stmt.bind_null(12));
    // Bound whether or not there is an owner password, unlike in the pending insert.
    KESRA_TRY(stmt.bind_int64(13, static_cast<std::int64_t>(r.restrictions.to_bits())));
    return run(stmt);
}

// The password comes beside the record, not inside it, and lands in ?5 through bind_record_head.
Status ledger_insert_extracted_record(SqlConnection& conn, const ExtractedRecord& r, const SecretString& password) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kInsertExtractedSql));
    KESRA_TRY(bind_record_head(stmt, r.id, r.label, r.source_path, r.output_path, password));
    KESRA_TRY(stmt.bind_text(6, r.fingerprint));
    KESRA_TRY(stmt.bind_text(7, r.sha256));
    KESRA_TRY(stmt.bind_int64(8, static_cast<std::int64_t>(r.zip_size)));
    KESRA_TRY(stmt.bind_int64(9, static_cast<std::int64_t>(r.entry_count)));
    KESRA_TRY(stmt.bind_int64(10, static_cast<std::int64_t>(r.total_uncompressed)));
    KESRA_TRY(stmt.bind_text(11, clock_now_text()));
    return run(stmt);
}

// Does not check the row count: zero changed rows can mean an unknown id or a password that was
// stored already, and the count cannot tell them apart.
Status ledger_store_owner_password(SqlConnection& conn, const Uuid& id, const SecretString& owner_password) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(kSetOwnerPasswordSql));
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY(stmt.bind_secret(2, owner_password));
    KESRA_TRY(stmt.bind_text(3, clock_now_text()));
    return run(stmt);
}

// The id is turned into text once and reused for each entry. The writer holds a statement of this
// connection, so it must not outlive it.
Result<RecordEntryWriter> RecordEntryWriter::start(SqlConnection& conn, const Uuid& record_id) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare_kept(kInsertEntrySql));
    return RecordEntryWriter(std::move(stmt), record_id.to_string());
}

// Adds one row per call, numbered by idx_ in the order of the calls. The size is checked for
// folders too, although theirs is not stored.
Status RecordEntryWriter::add(std::string_view path, std::uint64_t size, bool is_dir) {
    // SQLite integers are signed; a size past that range must not wrap.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return CoreError::db("integer too large for the ledger: " + std::to_string(size));
    KESRA_TRY(stmt_.bind_text(1, id_));
    KESRA_TRY(stmt_.bind_int64(2, idx_));
    KESRA_TRY(stmt_.bind_text(3, path));
    // A folder is stored with size 0, whatever size the caller passed.
    KESRA_TRY(stmt_.bind_int64(4, is_dir ? 0 : static_cast<std::int64_t>(size)));
    KESRA_TRY(stmt_.bind_int64(5, is_dir ? 1 : 0));
    KESRA_TRY(stmt_.step());
    // Makes the statement ready for the next entry; SQLite refuses new bindings on a statement
    // that was stepped and not reset.
    KESRA_TRY(stmt_.reset());
    // Raised only after the row is in, so a failed add uses up no number.
    ++idx_;
    return ok_status();
}

// ---- Ledger operations

Status ledger_create_pending_record(Ledger& ledger, const PendingRecord& record, EventKind event) {
    // The record goes first, because the event refers to its id. An error from either insert is
    // returned to Ledger::write.
    return ledger.write([&](SqlConnection& conn) -> Status {
        KESRA_TRY(ledger_insert_pending_record(conn, record));
        return ledger_insert_event(conn, record.id, event, "");
    });
}

Status ledger_fail_record_tx(Ledger& ledger, const Uuid& id) {
    return ledger.write([&](SqlConnection& conn) { return ledger_mark_record_failed(conn, id); });
}

Result<std::optional<SecretString>> ledger_default_password(Ledger& ledger, bool pdf) {
    // The guard has to live until the value is read, since the connection is reached through it.
    LedgerGuard guard = ledger.lock();
    return meta_get_secret(guard.conn(), default_password_key(pdf));
}

Result<bool> ledger_default_password_set(Ledger& ledger, bool pdf) {
    LedgerGuard guard = ledger.lock();
    // Read into a secret buffer too, so that the value never lands in a plain string.
    KESRA_TRY_ASSIGN(value, meta_get_secret(guard.conn(), default_password_key(pdf)));
    // Tells whether a value is stored, not whether it has any text: a stored empty password counts
    // as set.
    return value.has_value();
}

} // namespace kesra
