// The checks both exports make before they write anything: the database key from the store, the
// length of the new passphrase, and nothing at the target, which is none of the data directory's own.
#pragma once

#include <filesystem>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/secret_store.hpp"

namespace kesra::backup {

// The stored database key, in the order: the store's errors, KEY_MISSING when absent,
// KEYSTORE_ERROR for a key of another length than the ledger uses, the passphrase rule, the
// INVALID_ARGUMENT of an own file of `data_dir`, OUTPUT_EXISTS when anything is at `output`, a
// dangling link included.
Result<SecretBytes> export_checks(const std::filesystem::path& data_dir, SecretStore& store,
                                  const std::filesystem::path& output, const SecretString& passphrase);

} // namespace kesra::backup
