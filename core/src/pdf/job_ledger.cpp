/*
 * Runs the PDF jobs' ledger operations one call at a time, so that a caller needs no SQL
 * connection of its own. Changes such as completing a record go through a callback given to
 * Ledger::write, which supplies the connection and hands back the callback's status. The other
 * functions take the guard from Ledger::lock and keep it until they return, because the connection
 * they use comes from it.
 */
#include "kesra/pdf_job_ledger.hpp"

#include <algorithm>

#include "kesra/ledger_passwords.hpp"

namespace kesra {

Status ledger_complete_record_tx(Ledger& ledger, const Uuid& id, const RecordCompletion& completion) {
    return ledger.write([&](SqlConnection& conn) { return ledger_mark_record_ok(conn, id, completion); });
}

Status ledger_insert_pdf_record(Ledger& ledger, const PdfPasswordRecord& r) {
    return ledger.write([&](SqlConnection& conn) { return ledger_insert_pdf_password_record(conn, r); });
}

Status ledger_set_owner_password(Ledger& ledger, const Uuid& id, const SecretString& owner_password) {
    return ledger.write([&](SqlConnection& conn) { return ledger_store_owner_password(conn, id, owner_password); });
}

Status ledger_record_pdf_unprotect(Ledger& ledger, const std::optional<Uuid>& record_id, std::string_view detail) {
    return ledger.write(
        [&](SqlConnection& conn) { return ledger_insert_event(conn, record_id, EventKind::pdf_unprotect, detail); });
}

Status ledger_mark_used_locked(Ledger& ledger, const Uuid& id) {
    LedgerGuard guard = ledger.lock();
    return ledger_mark_used(guard.conn(), id);
}

// The stamped id comes first, but only if its record still exists; ids with the same fingerprint
// follow, without repeats. With A stamped and B, A found by fingerprint, the result is A, B. With
// neither argument the list is empty.
Result<std::vector<Uuid>> ledger_pdf_password_records(Ledger& ledger, const std::optional<Uuid>& stamped,
                                                      const std::optional<std::string>& fingerprint) {
    std::vector<Uuid> out;
    LedgerGuard guard = ledger.lock();
    SqlConnection& conn = guard.conn();
    if (stamped) {
        KESRA_TRY_ASSIGN(exists, ledger_record_exists(conn, *stamped));
        if (exists)
            out.push_back(*stamped);
    }
    if (fingerprint) {
        KESRA_TRY_ASSIGN(ids, ledger_ids_by_fingerprint(conn, *fingerprint));
        for (const Uuid& id : ids) {
            if (std::find(out.begin(), out.end(), id) == out.end())
                out.push_back(id);
        }
    }
    return out;
}

Result<RecordPasswords> ledger_record_passwords(Ledger& ledger, const Uuid& id) {
    // One guard spans both reads, so the two passwords are fetched under the same lock.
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
