// Putting a ledger snapshot in place of the current ledger: the import of a snapshot with its
// database key (from a sealed backup or a recovery key file), the app-lock checks it must pass, the
// install by renames that a crash at any step leaves with either the old or the new ledger openable,
// and the settling of an install that a dead process left half done. Also the event of a backup
// export and the reading of a recovery key file.
// Not here: writing or opening sealed files (sealed_file.hpp), making snapshots (ledger_snapshot.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesra/ledger.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/secret_store.hpp"

namespace kesra {

inline constexpr std::string_view kImportCopyPrefix = "kesra.db.import-";
// The files the database engine keeps beside a database: its write-ahead log, the log's index and
// the rollback journal.
inline constexpr std::array<std::string_view, 3> kDbCompanionTails = {"-wal", "-shm", "-journal"};
inline constexpr std::string_view kBackupCopyInfix = ".bak-";
inline constexpr std::string_view kPrevKeyInfix = "-prev-";
// Present while an install is under way; names the import copy, the time text and whether an old
// key was kept, so that the next opening can finish or undo a half-done install.
inline constexpr std::string_view kImportJournalName = "kesra.db.installing";

// What the caller can show against the app lock.
struct ImportProof {
    enum class Kind : std::uint8_t { unlocked, passcode };
    Kind kind = Kind::passcode;
    std::optional<SecretString> passcode; // passcode only

    static ImportProof unlocked() { return ImportProof{Kind::unlocked, std::nullopt}; }
    static ImportProof with_passcode(std::optional<SecretString> code) {
        return ImportProof{Kind::passcode, std::move(code)};
    }
};

struct ImportOutcome {
    enum class Kind : std::uint8_t { restored, needs_check, needs_backup_passcode, wrong, waiting };
    Kind kind = Kind::restored;
    std::uint32_t tries_left = 0; // wrong
    std::int64_t wait_until = 0;  // wrong and waiting
    bool operator==(const ImportOutcome&) const = default;
};

// Imports `snapshot` (encrypted with `key`) as the ledger of `data_dir`. With `replace` an existing
// kesra.db is kept as "kesra.db.bak-<T>" (and its -wal, -shm) and its key as "ry-llw-p7-prev-<T>";
// without it a kesra.db that holds records, or that the stored key does not open, is
// CoreError::ledger_in_place (after the lock's outcomes), while one without records is replaced
// all the same. The files are renamed only while no ledger handle
// of any process has the ledger open, else DB_ERROR "the ledger is in use by another program" and
// nothing changes. Lock refusals are outcomes; errors: Io, BACKUP_ERROR (key does not open the
// snapshot, schema not 1 to 8), KEYSTORE_ERROR, the store's errors, those of opening the new ledger.
// A failure after the old files moved puts them and the old key back.
Result<ImportOutcome> ledger_import_snapshot(const std::filesystem::path& data_dir,
                                             std::shared_ptr<SecretStore> store, const SecretBytes& key,
                                             std::span<const std::uint8_t> snapshot, bool replace,
                                             const ImportProof& proof);

// The same for the caller's open ledger, which is closed first.
Result<ImportOutcome> ledger_import_snapshot(LedgerContext context, const SecretBytes& key,
                                             std::span<const std::uint8_t> snapshot, bool replace,
                                             const ImportProof& proof);

// Finishes or undoes an install that a dead process left (kImportJournalName present): when the
// import copy is still there the old files and key are put back and the copy removed, else the new
// ledger is in place and only the journal goes. The caller holds ledger.lock exclusively. Nothing to
// do succeeds. DB_ERROR for a journal that cannot be read; the store's errors.
Status ledger_import_settle(const std::filesystem::path& data_dir, SecretStore& store);

// Removes the path and its companions ("-wal", "-shm", "-journal"); errors are ignored.
void remove_db_files(const std::filesystem::path& db_path);

// (path + X, path + suffix + X) for X = "", "-wal", "-shm", in this order.
std::array<std::pair<std::filesystem::path, std::filesystem::path>, 3>
db_file_pairs(const std::filesystem::path& db_path, std::string_view suffix);

// Records a "backup_export" event in its own transaction.
Status ledger_record_backup_event(Ledger& ledger);

// The 32-byte key of a "KRRK" recovery key file; the errors of reading and opening the sealed file,
// BACKUP_ERROR "recovery key contents are inconsistent" for another length.
Result<SecretBytes> recovery_key_read(const std::filesystem::path& path, const SecretString& passphrase);

// A snapshot file to restore with `key`, read whole only when it is a regular file of at most 4 GiB
// whose first page is authentic under that key: InputNotFound, Io, or Backup with the reason.
Result<std::vector<std::uint8_t>> snapshot_file_read(const std::filesystem::path& path, const SecretBytes& key);

// Whole Unix seconds, UTC.
std::int64_t clock_now_unix_secs();

} // namespace kesra
