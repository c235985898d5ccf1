// Backup files and recovery keys, as both programs offer them: writing a backup (the database key
// and a VACUUM INTO copy of the ledger, sealed together with the user's passphrase) and opening one
// to restore it; writing the recovery key (the database key alone, sealed) and restoring an
// automatic snapshot with it.
// Not here: the sealed-file format (sealed_file.hpp), putting a snapshot in place of the ledger
// (ledger_restore.hpp), automatic snapshots (ledger_snapshot.hpp), the app-lock gate (the caller's).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "kesra/ledger.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/secret_store.hpp"

namespace kesra {

// New passphrases of backup and recovery key files, counted in Unicode scalar values.
inline constexpr std::size_t kNewPassphraseMinChars = 10;

// INVALID_ARGUMENT "the passphrase must be at least 10 characters" for a shorter passphrase.
Status passphrase_check_new(const SecretString& passphrase);

// Writes a "KRBK" backup of the ledger to `output`, never replacing anything there. In this order:
// the database key from the store (the store's errors; KEY_MISSING when absent; KEYSTORE_ERROR for
// a key that is not 32 bytes), the passphrase length, OUTPUT_EXISTS when anything is at `output`
// (links followed); then a VACUUM INTO copy in a ".tmp" + 6 letters and digits folder beside the
// output (IO_ERROR naming the folder when it cannot be made), sealed with the key and written
// through write_file_atomic, and a "backup_export" event. The folder is removed on every path; a failure
// before the write leaves nothing at `output`. A failure to record the event is returned though
// the file stays written.
Status backup_export(Ledger& ledger, SecretStore& store, const std::filesystem::path& output,
                     const SecretString& passphrase);

// Reads a backup file (INPUT_NOT_FOUND, Io) only when it is a regular file of at most 4 GiB whose
// header has the backup magic, version 1 and key-derivation costs no higher than this program
// writes (BACKUP_ERROR otherwise, before anything is derived); then opens it with the passphrase
// (the BACKUP_ERRORs of open_sealed with the label "backup"), splits it (BACKUP_ERROR "backup
// contents are inconsistent") and hands key and snapshot to ledger_import_snapshot, whose outcome
// or error it returns. The plaintext is wiped on every path.
Result<ImportOutcome> backup_file_open(const std::filesystem::path& data_dir, std::shared_ptr<SecretStore> store,
                                       const std::filesystem::path& input, const SecretString& passphrase,
                                       bool replace, const ImportProof& proof);

// Writes the "KRRK" recovery key file: the same key, length and existing-output checks as
// backup_export, the 32-byte key sealed and written through write_file_atomic, then the meta value
// recovery_key_created_at set to clock_now_text (its failure is returned; the file stays).
Status recovery_key_export(Ledger& ledger, SecretStore& store, const std::filesystem::path& output,
                           const SecretString& passphrase);

// Restores an automatic snapshot with a recovery key file: recovery_key_read (INPUT_NOT_FOUND, Io,
// BACKUP_ERROR with the label "recovery key", "recovery key contents are inconsistent"), the whole
// snapshot file (INPUT_NOT_FOUND, Io), then ledger_import_snapshot. Key and snapshot bytes are
// wiped on every path.
Result<ImportOutcome> recovery_key_restore(const std::filesystem::path& data_dir, std::shared_ptr<SecretStore> store,
                                           const std::filesystem::path& key_file, const SecretString& passphrase,
                                           const std::filesystem::path& snapshot, bool replace,
                                           const ImportProof& proof);

} // namespace kesra
