#include "kesra/pdf_job_ledger.hpp"

#include <algorithm>
#include <limits>

#include "kesra/clock.hpp"
#include "kesra/ledger_passwords.hpp"

namespace kesra {
namespace {

constexpr char kInsertPdfRecordSql[] =
    "INSERT INTO records(id, status, kind, label, source_path, output_path, password, password_origin, stamped, "
    "encrypted, verified, fingerprint, sha256, zip_size, entry_count, total_uncompressed, note, created_at, "
    "updated_at, last_used_at, use_count, format, owner_password, pdf_restrictions) VALUES(?1, 'ok', 'extracted', "
    "?2, ?3, ?4, ?5, 'manual', 0, ?6, 1, ?7, ?8, ?9, ?10, ?9, '', ?11, ?11, ?11, 1, 'pdf', ?12, ?13)";
// Only when it changes, so that a record that already holds it keeps its updated_at.
constexpr char kSetOwnerPasswordSql[] =
    "UPDATE records SET owner_password=?2, updated_at=?3 WHERE id=?1 AND (owner_password IS NULL OR "
    "owner_password<>?2)";
constexpr char kRecordExistsSql[] = "SELECT 1 FROM records WHERE id=?1";
constexpr char kIdsByFingerprintSql[] =
    "SELECT id FROM records WHERE fingerprint=?1 AND status='ok' ORDER BY created_at DESC";

Status bind_size(SqlStatement& stmt, int index, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return CoreError::db("integer too large for the ledger: " + std::to_string(value));
    return stmt.bind_int64(index, static_cast<std::int64_t>(value));
}

} // namespace

Status ledger_complete_record_tx(Ledger& ledger, const Uuid& id, const RecordCompletion& completion) {
    return ledger.write([&](SqlConnection& conn) { return ledger_mark_record_ok(conn, id, completion); });
}

Status ledger_insert_pdf_record(Ledger& ledger, const PdfPasswordRecord& r) {
    return ledger.write([&](SqlConnection& conn) -> Status {
        KESRA_TRY_ASSIGN(stmt, conn.prepare(kInsertPdfRecordSql));
        KESRA_TRY(stmt.bind_text(1, r.id.to_string()));
        KESRA_TRY(stmt.bind_text(2, r.label));
        KESRA_TRY(stmt.bind_text(3, r.source_path));
        KESRA_TRY(stmt.bind_text(4, r.output_path));
        KESRA_TRY(stmt.bind_secret(5, r.password));
        KESRA_TRY(stmt.bind_int64(6, r.password.empty() ? 0 : 1));
        KESRA_TRY(stmt.bind_text(7, r.fingerprint));
        KESRA_TRY(stmt.bind_text(8, r.sha256));
        KESRA_TRY(bind_size(stmt, 9, r.size));
        KESRA_TRY(bind_size(stmt, 10, r.pages));
        KESRA_TRY(stmt.bind_text(11, clock_now_text()));
        if (r.owner_password)
            KESRA_TRY(stmt.bind_secret(12, *r.owner_password));
        else
            KESRA_TRY(stmt.bind_null(12));
        KESRA_TRY(stmt.bind_int64(13, static_cast<std::int64_t>(r.restrictions.to_bits())));
        KESRA_TRY(stmt.step());
        return ok_status();
    });
}

Status ledger_set_owner_password(Ledger& ledger, const Uuid& id, const SecretString& owner_password) {
    return ledger.write([&](SqlConnection& conn) -> Status {
        KESRA_TRY_ASSIGN(stmt, conn.prepare(kSetOwnerPasswordSql));
        KESRA_TRY(stmt.bind_text(1, id.to_string()));
        KESRA_TRY(stmt.bind_secret(2, owner_password));
        KESRA_TRY(stmt.bind_text(3, clock_now_text()));
        KESRA_TRY(stmt.step());
        return ok_status();
    });
}

Status ledger_record_pdf_unprotect(Ledger& ledger, const std::optional<Uuid>& record_id, std::string_view detail) {
    return ledger.write(
        [&](SqlConnection& conn) { return ledger_insert_event(conn, record_id, EventKind::pdf_unprotect, detail); });
}

Status ledger_mark_used_locked(Ledger& ledger, const Uuid& id) {
    LedgerGuard guard = ledger.lock();
    return ledger_mark_used(guard.conn(), id);
}

Result<std::vector<Uuid>> ledger_pdf_password_records(Ledger& ledger, const std::optional<Uuid>& stamped,
                                                      const std::optional<std::string>& fingerprint) {
    std::vector<Uuid> out;
    LedgerGuard guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    if (stamped) {
        KESRA_TRY_ASSIGN(stmt, conn.prepare(kRecordExistsSql));
        KESRA_TRY(stmt.bind_text(1, stamped->to_string()));
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (row)
            out.push_back(*stamped);
    }
    if (fingerprint) {
        KESRA_TRY_ASSIGN(stmt, conn.prepare(kIdsByFingerprintSql));
        KESRA_TRY(stmt.bind_text(1, *fingerprint));
        for (;;) {
            KESRA_TRY_ASSIGN(row, stmt.step());
            if (!row)
                break;
            const std::string text = stmt.column_text(0);
            const auto id = Uuid::parse(text);
            if (!id)
                return CoreError::db("stored record id is not a UUID: " + text);
            if (std::find(out.begin(), out.end(), *id) == out.end())
                out.push_back(*id);
        }
    }
    return out;
}

Result<RecordPasswords> ledger_record_passwords(Ledger& ledger, const Uuid& id) {
    LedgerGuard guard = ledger.lock();
    RecordPasswords out;
    KESRA_TRY_ASSIGN(owner, ledger_owner_password_by_id(guard.conn(), id));
    out.owner = std::move(owner);
    KESRA_TRY_ASSIGN(user, ledger_password_by_id(guard.conn(), id));
    out.user = std::move(user);
    return out;
}

Result<std::optional<Uuid>> ledger_record_by_sha256(Ledger& ledger, std::string_view sha256) {
    LedgerGuard guard = ledger.lock();
    return ledger_find_by_sha256(guard.conn(), sha256);
}

} // namespace kesra
