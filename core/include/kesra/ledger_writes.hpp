// The statements that change the ledger: meta values (get, set, delete), the append-only events log,
// the life-cycle writes of a records row (insert as pending, mark ok, mark failed, set purged, mark
// used), the records written whole (a kept PDF password, an extracted archive), a PDF owner
// password proven later, a record's entry list, and the default passwords kept in meta.
// Not here: password lookups and hand-outs, record queries and paging, start-up recovery's own
// statements (each has its own module on the same handle).
//
// Connection operations run on a connection whose ledger lock the caller holds, possibly inside the
// caller's transaction; they neither lock nor begin transactions. Ledger operations lock themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kesra/ledger.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// How a record's password came about; stored in records.password_origin.
enum class PasswordOrigin : std::uint8_t { generated, manual };

std::string_view password_origin_name(PasswordOrigin o);
std::optional<PasswordOrigin> password_origin_from_name(std::string_view name);

// One row of the events log; the number is the kind's fixed value, the name the stored text.
enum class EventKind : std::uint8_t {
    compress = 0,
    compress_unencrypted = 1,
    extract = 2,
    reveal = 3,
    copy = 4,
    backup_export = 5,
    backup_import = 6,
    purge = 7,
    ledger_reset = 8,
    pdf_protect = 9,
    pdf_unprotect = 10,
    reconciled = 11,
};

std::string_view event_kind_name(EventKind k);
std::optional<EventKind> event_kind_from_name(std::string_view name);

// Meta keys written by more than one module.
inline constexpr std::string_view kMetaDefaultPassword = "default_password";
inline constexpr std::string_view kMetaDefaultPasswordPdf = "default_password_pdf";

// A new record as its job begins. The presence of an owner password alone makes it a PDF record;
// `restrictions` counts only together with it.
struct PendingRecord {
    Uuid id;
    std::string label;
    std::string source_path;
    std::string output_path;
    std::string note;
    SecretString password; // empty when the output has no password
    PasswordOrigin password_origin = PasswordOrigin::manual;
    bool stamped = false;
    bool encrypted = false;
    std::optional<SecretString> owner_password;
    PdfRestrictions restrictions;
};

// What a finished job knows of its output.
struct RecordCompletion {
    std::string label;
    std::string output_path;
    std::string fingerprint;
    std::string sha256; // lowercase hexadecimal
    std::uint64_t zip_size = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t total_uncompressed = 0;
    bool verified = false;
};

// The record of a password kept for a PDF: status ok, kind extracted, format pdf, origin manual.
struct PdfPasswordRecord {
    Uuid id;
    std::string label;
    std::string source_path;
    std::string output_path;
    SecretString password; // the user password; empty when the owner password opened the file
    std::optional<SecretString> owner_password;
    std::string fingerprint; // empty when none could be read
    std::string sha256;
    std::uint64_t size = 0;
    std::uint64_t pages = 0;
    PdfRestrictions restrictions;
};

// The record of an archive this system did not make: status ok, kind extracted, origin manual.
struct ExtractedRecord {
    Uuid id;
    std::string label;
    std::string source_path;
    std::string output_path;
    std::string fingerprint;
    std::string sha256;
    std::uint64_t zip_size = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t total_uncompressed = 0;
};

// ---- Connection operations (the caller holds the ledger lock). Errors are DB_ERROR.

Result<std::optional<std::string>> ledger_meta_get(SqlConnection& conn, std::string_view key);
// Inserts or replaces the value of `key`.
Status ledger_meta_set(SqlConnection& conn, std::string_view key, std::string_view value);
// The same for a secret value (a default password): bound without a copy outside the secret.
Status ledger_meta_set(SqlConnection& conn, std::string_view key, const SecretString& value);
// Deleting a key that is not there is no error.
Status ledger_meta_delete(SqlConnection& conn, std::string_view key);

// Appends one event at the current time; no record id stores NULL.
Status ledger_insert_event(SqlConnection& conn, const std::optional<Uuid>& record_id, EventKind kind,
                           std::string_view detail);

// Inserts the record with status "pending" and created_at = updated_at = now.
Status ledger_insert_pending_record(SqlConnection& conn, const PendingRecord& record);

// These three fail with DB_ERROR "record {id} not found" unless exactly one row changed.
Status ledger_mark_record_ok(SqlConnection& conn, const Uuid& id, const RecordCompletion& completion);
Status ledger_mark_record_failed(SqlConnection& conn, const Uuid& id);
Status ledger_set_purged_at(SqlConnection& conn, const Uuid& id);

// Sets last_used_at to now and counts one more use; an unknown id changes nothing and succeeds.
Status ledger_mark_used(SqlConnection& conn, const Uuid& id);

// Insert the whole record with created_at = updated_at = last_used_at = now and a use count of 1.
Status ledger_insert_pdf_password_record(SqlConnection& conn, const PdfPasswordRecord& record);
Status ledger_insert_extracted_record(SqlConnection& conn, const ExtractedRecord& record,
                                      const SecretString& password);

// Stores an owner password proven on an existing record. Only when it changes, so that a record
// that already holds it keeps its updated_at; an unknown id changes nothing and succeeds.
Status ledger_store_owner_password(SqlConnection& conn, const Uuid& id, const SecretString& owner_password);

// Appends a record's entry list to record_entries, one row per add, idx from 0 in call order.
class RecordEntryWriter {
public:
    static Result<RecordEntryWriter> start(SqlConnection& conn, const Uuid& record_id);
    // A folder is stored with size 0 and is_dir 1. A size past SQLite's signed range is DB_ERROR.
    Status add(std::string_view path, std::uint64_t size, bool is_dir);

private:
    RecordEntryWriter(SqlStatement stmt, std::string id) : stmt_(std::move(stmt)), id_(std::move(id)) {}
    SqlStatement stmt_;
    std::string id_;
    std::int64_t idx_ = 0;
};

// ---- Ledger operations (they lock the connection themselves)

// The pending record of a job and its `event` (with no detail), in one transaction.
Status ledger_create_pending_record(Ledger& ledger, const PendingRecord& record, EventKind event);

// Marks the record failed in a transaction of its own: a job gives up on its output.
Status ledger_fail_record_tx(Ledger& ledger, const Uuid& id);

// The stored default password for ZIP creation, or for PDF protection when `pdf` is set.
Result<std::optional<SecretString>> ledger_default_password(Ledger& ledger, bool pdf);
// Whether that default password is stored; the value is not read out.
Result<bool> ledger_default_password_set(Ledger& ledger, bool pdf);

} // namespace kesra
