// The ledger record of an archive this system did not make, written when a password the ledger
// did not have for it opened it, so that its next extraction finds the password by hash or
// fingerprint. Not here: the rule that decides whether to record (extract.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kesra/extract.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// The record that now stands for the archive: the newest ok record of the same SHA-256, marked
// used, or a new 'extracted' record with `password`. Errors: IO_ERROR (hashing, fingerprint,
// size), DB_ERROR.
Result<Uuid> ledger_record_extraction(Ledger& ledger, const std::filesystem::path& archive, const ExtractReport& report,
                                      const SecretString& password);

// Inserts the 'extracted' record (status ok, origin manual, use count 1) in one transaction.
Status ledger_insert_extracted(Ledger& ledger, const ExtractedRecord& record, const SecretString& password);

// The record's password, or nothing when it has none or the look-up fails. Never fails.
std::optional<SecretString> ledger_password_by_id_locked(Ledger& ledger, const Uuid& id);

} // namespace kesra
