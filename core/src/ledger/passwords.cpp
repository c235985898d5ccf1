// Password lookups. Each statement is read row by row into SecretStrings; on any failure the
// passwords read so far go away with their vector, and every SecretString wipes itself.
#include "kesra/ledger_passwords.hpp"

#include "kesra/ledger_writes.hpp"

#include <string>
#include <utility>


namespace kesra {
namespace {

constexpr char kCandidatesSql[] =
    "SELECT id, password FROM ( SELECT id, password, ROW_NUMBER() OVER (PARTITION BY password ORDER BY "
    "COALESCE(last_used_at, created_at) DESC) AS rn, MAX(COALESCE(last_used_at, created_at)) OVER (PARTITION BY "
    "password) AS last, SUM(use_count) OVER (PARTITION BY password) AS total FROM records WHERE status='ok' AND "
    "password<>'') WHERE rn = 1 ORDER BY last DESC, total DESC";

Result<Uuid> stored_id(const SqlStatement& stmt, int column) {
    const std::string text = stmt.column_text(column);
    auto id = Uuid::parse(text);
    if (!id)
        return CoreError::db("stored record id is not a UUID: " + text);
    return *id;
}

// One secret column of the record with `id`; nullopt for no row or a NULL value.
Result<std::optional<SecretString>> secret_of_record(SqlConnection& conn, std::string_view sql, const Uuid& id) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare(sql));
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row || stmt.column_is_null(0))
        return std::optional<SecretString>();
    return std::optional<SecretString>(stmt.column_secret(0));
}

// Rows of (id, password) in the statement's order, at most `limit` of them.
Result<std::vector<PasswordCandidate>> read_candidates(SqlStatement& stmt, std::size_t limit) {
    std::vector<PasswordCandidate> out;
    while (out.size() < limit) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        KESRA_TRY_ASSIGN(id, stored_id(stmt, 0));
        out.push_back(PasswordCandidate{id, stmt.column_secret(1)});
    }
    return out;
}

EventKind hand_out_kind(PasswordHandOut use) { return use == PasswordHandOut::copy ? EventKind::copy : EventKind::reveal; }

// A stored password handed out, with the event that says so, in one write: `missing` is the
// refusal when the record holds none, `detail` the event's detail.
Result<SecretString> hand_out(Ledger& ledger, const Uuid& id, PasswordHandOut use,
                              Result<std::optional<SecretString>> (*read)(SqlConnection&, const Uuid&),
                              std::string_view missing, std::string_view detail) {
    return ledger.write([&](SqlConnection& conn) -> Result<SecretString> {
        KESRA_TRY_ASSIGN(password, read(conn, id));
        if (!password)
            return CoreError::invalid_argument(std::string(missing) + id.to_string());
        KESRA_TRY(ledger_insert_event(conn, id, hand_out_kind(use), detail));
        return std::move(*password);
    });
}

} // namespace

Result<std::optional<SecretString>> ledger_password_by_id(SqlConnection& conn, const Uuid& id) {
    return secret_of_record(conn, "SELECT password FROM records WHERE id=?1", id);
}

Result<std::optional<SecretString>> ledger_owner_password_by_id(SqlConnection& conn, const Uuid& id) {
    return secret_of_record(conn, "SELECT owner_password FROM records WHERE id=?1", id);
}

Result<std::vector<PasswordCandidate>> ledger_passwords_by_fingerprint(SqlConnection& conn,
                                                                       std::string_view fingerprint) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT id, password FROM records WHERE fingerprint=?1 AND status='ok' "
                                        "ORDER BY created_at DESC"));
    KESRA_TRY(stmt.bind_text(1, fingerprint));
    return read_candidates(stmt, SIZE_MAX);
}

Result<std::optional<Uuid>> ledger_find_by_sha256(SqlConnection& conn, std::string_view sha256) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT id FROM records WHERE sha256=?1 AND status='ok' "
                                        "ORDER BY created_at DESC LIMIT 1"));
    KESRA_TRY(stmt.bind_text(1, sha256));
    KESRA_TRY_ASSIGN(row, stmt.step());
    if (!row)
        return std::optional<Uuid>();
    KESRA_TRY_ASSIGN(id, stored_id(stmt, 0));
    return std::optional<Uuid>(id);
}

Result<bool> ledger_record_exists(SqlConnection& conn, const Uuid& id) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT 1 FROM records WHERE id=?1"));
    KESRA_TRY(stmt.bind_text(1, id.to_string()));
    return stmt.step();
}

Result<std::vector<Uuid>> ledger_ids_by_fingerprint(SqlConnection& conn, std::string_view fingerprint) {
    KESRA_TRY_ASSIGN(stmt, conn.prepare("SELECT id FROM records WHERE fingerprint=?1 AND status='ok' "
                                        "ORDER BY created_at DESC"));
    KESRA_TRY(stmt.bind_text(1, fingerprint));
    std::vector<Uuid> out;
    for (;;) {
        KESRA_TRY_ASSIGN(row, stmt.step());
        if (!row)
            break;
        KESRA_TRY_ASSIGN(id, stored_id(stmt, 0));
        out.push_back(id);
    }
    return out;
}

Result<std::vector<PasswordCandidate>> ledger_password_candidates(Ledger& ledger) {
    LedgerGuard guard = ledger.lock();
    KESRA_TRY_ASSIGN(stmt, guard->prepare(kCandidatesSql));
    // Rows past the limit are never read, so their passwords never leave the engine.
    return read_candidates(stmt, kPasswordCandidateLimit);
}

Result<SecretString> ledger_reveal_password(Ledger& ledger, const Uuid& id, PasswordHandOut use) {
    return hand_out(ledger, id, use, &ledger_password_by_id, "no ledger record with id ", "");
}

Result<SecretString> ledger_reveal_owner_password(Ledger& ledger, const Uuid& id, PasswordHandOut use) {
    return hand_out(ledger, id, use, &ledger_owner_password_by_id, "no owner password for record ", "owner");
}

} // namespace kesra
