// Giving stored passwords back: the password or PDF owner password of one record, the passwords of
// the records of one archive fingerprint, the newest record of a file hash, the records that may
// hold a PDF's passwords (read without them), the saved-password
// candidates that extraction tries in turn, and the two transactions that hand a password out and
// record the hand-out as an event. Passwords leave this module only as SecretString.
// Not here: writing records and events, record pages and searches (ledger_query.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kesra/ledger.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// A saved password and the record that supplied it.
struct PasswordCandidate {
    Uuid id;
    SecretString password;
};

inline constexpr std::size_t kPasswordCandidateLimit = 1000;

// Why a stored password is handed out; each is written as the event of that name ("reveal" when it
// is shown, "copy" when it goes to the clipboard or a mail text).
enum class PasswordHandOut : std::uint8_t { reveal, copy };

// ---- on the connection; the caller holds the ledger lock and may be inside a transaction

// The record's password; nullopt when no record has the id.
Result<std::optional<SecretString>> ledger_password_by_id(SqlConnection& conn, const Uuid& id);

// The record's PDF owner password; nullopt when no record has the id or it has no owner password.
Result<std::optional<SecretString>> ledger_owner_password_by_id(SqlConnection& conn, const Uuid& id);

// The passwords of every ok record with exactly this fingerprint, newest record first; a password
// may come more than once. DB_ERROR for a stored id that is not a UUID.
Result<std::vector<PasswordCandidate>> ledger_passwords_by_fingerprint(SqlConnection& conn,
                                                                       std::string_view fingerprint);

// The newest ok record of exactly this SHA-256 text (stored hashes are lower-case hexadecimal).
Result<std::optional<Uuid>> ledger_find_by_sha256(SqlConnection& conn, std::string_view sha256);

// Whether a record has the id.
Result<bool> ledger_record_exists(SqlConnection& conn, const Uuid& id);

// The ids of the ok records of a fingerprint, newest first; no password is read.
Result<std::vector<Uuid>> ledger_ids_by_fingerprint(SqlConnection& conn, std::string_view fingerprint);

// ---- on the ledger; these lock the connection themselves

// One candidate per distinct non-empty password of the ok records, at most 1000: the record used
// or created last supplies the id; groups newest first, then by their total use count.
Result<std::vector<PasswordCandidate>> ledger_password_candidates(Ledger& ledger);

// In one transaction: the record's password and an event of the hand-out's kind with empty detail.
// INVALID_ARGUMENT "no ledger record with id {}" when there is none (no event is written).
Result<SecretString> ledger_reveal_password(Ledger& ledger, const Uuid& id, PasswordHandOut use);

// In one transaction: the record's owner password and an event of the hand-out's kind with detail
// "owner". INVALID_ARGUMENT "no owner password for record {}" when there is no record or no owner
// password.
Result<SecretString> ledger_reveal_owner_password(Ledger& ledger, const Uuid& id,
                                                  PasswordHandOut use = PasswordHandOut::reveal);

} // namespace kesra
