// The recovery key file ("KRRK": the database key alone, sealed with a passphrase) and restoring an
// automatic snapshot with it.
#include <vector>

#include "backup/export_checks.hpp"
#include "kesra/backup.hpp"
#include "kesra/clock.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/sealed_file.hpp"

namespace fs = std::filesystem;

namespace kesra {

Status recovery_key_export(Ledger& ledger, SecretStore& store, const fs::path& output, const SecretString& passphrase) {
    KESRA_TRY_ASSIGN(key, backup::export_checks(ledger.dir(), store, output, passphrase));
    KESRA_TRY_ASSIGN(sealed, seal_with_passphrase(SealedMagic::recovery_key, key.bytes(), passphrase));
    KESRA_TRY(write_file_atomic(output, sealed));
    // One statement, no transaction: nothing else has to agree with this value.
    LedgerGuard guard = ledger.lock();
    return ledger_meta_set(guard.conn(), kMetaRecoveryKeyCreatedAt, clock_now_text());
}

Result<ImportOutcome> recovery_key_restore(const fs::path& data_dir, std::shared_ptr<SecretStore> store,
                                           const fs::path& key_file, const SecretString& passphrase,
                                           const fs::path& snapshot, bool replace, const ImportProof& proof) {
    KESRA_TRY_ASSIGN(key, recovery_key_read(key_file, passphrase));
    KESRA_TRY_ASSIGN(bytes, snapshot_file_read(snapshot, key));
    Result<ImportOutcome> outcome = ledger_import_snapshot(data_dir, std::move(store), key, bytes, replace, proof);
    secure_wipe(bytes.data(), bytes.size());
    return outcome;
}

} // namespace kesra
