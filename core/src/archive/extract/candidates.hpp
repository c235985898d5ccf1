// Password candidates of an encrypted archive, in the order they are tried: the record named by
// the archive's ID stamp, the records of its fingerprint, the ledger's saved passwords when the
// search is on, then the password the user typed. Also reading the stamp from a ZIP comment.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kesra/extract.hpp"
#include "kesra/ledger.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra::extract {

struct Candidate {
    SecretString password;
    std::optional<Uuid> record_id; // none for the typed password
    LedgerSource source = LedgerSource::manual;
};

// The record id of a "KESRA-ID:<uuid>" comment (white space around it trimmed; the UUID
// hyphenated, plain, braced or as a urn:uuid: URN); none for anything else.
std::optional<Uuid> read_stamp(std::string_view comment);

// The list of candidates. The typed password is moved out of the request into the list.
// Errors: DB_ERROR, IO_ERROR (the fingerprint), LEDGER_LOCKED (the gate is locked and the ledger
// knows a non-empty password; every candidate and the typed password are wiped), NO_PASSWORD.
Result<std::vector<Candidate>> collect_password_candidates(Ledger& ledger, ExtractOptions& options,
                                                           const std::filesystem::path& archive,
                                                           std::optional<Uuid> stamp);

} // namespace kesra::extract
