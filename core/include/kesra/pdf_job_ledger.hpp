// The ledger writes of PDF jobs: completing or failing a protected PDF's record, the record of a
// kept PDF password, the event of an unprotect and the use count of a record whose password opened
// a PDF; and the lookup of the records that hold a PDF's passwords, which reads no password.
// Each operation locks the ledger connection itself and never holds it while a PDF is worked on.
// Not here: the pending record and the purge event of a protect job (ledger_records.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/ledger.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// Marks the record ok with what the finished job knows, in a transaction of its own.
Status ledger_complete_record_tx(Ledger& ledger, const Uuid& id, const RecordCompletion& completion);

// Inserts the kept-password record in a transaction of its own.
Status ledger_insert_pdf_record(Ledger& ledger, const PdfPasswordRecord& record);

// Stores an owner password that was proven on an existing record, in a transaction of its own.
Status ledger_set_owner_password(Ledger& ledger, const Uuid& id, const SecretString& owner_password);

// One "pdf_unprotect" event with `detail` ("owner" or "user"); no record id stores NULL.
Status ledger_record_pdf_unprotect(Ledger& ledger, const std::optional<Uuid>& record_id, std::string_view detail);

// Counts one use of the record, without a transaction of its own.
Status ledger_mark_used_locked(Ledger& ledger, const Uuid& id);

// The records whose passwords may open a PDF, in the order they are tried: the stamped id when a
// record has it, then every ok record of the fingerprint, newest first; each record once. No
// password is read, so a locked ledger can be told apart before any leaves the database.
Result<std::vector<Uuid>> ledger_pdf_password_records(Ledger& ledger, const std::optional<Uuid>& stamped,
                                                      const std::optional<std::string>& fingerprint);

// The owner and user passwords of one record, each absent when the record has none.
struct RecordPasswords {
    std::optional<SecretString> owner;
    std::optional<SecretString> user;
};
Result<RecordPasswords> ledger_record_passwords(Ledger& ledger, const Uuid& id);

// The newest ok record of the file hash.
Result<std::optional<Uuid>> ledger_record_by_sha256(Ledger& ledger, std::string_view sha256);

} // namespace kesra
