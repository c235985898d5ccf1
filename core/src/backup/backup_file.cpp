// Backup files: the passphrase rule of new backup and recovery key files, writing a "KRBK" backup
// (the database key and a VACUUM INTO copy of the ledger) and opening one to restore it.
#include "kesra/backup.hpp"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "backup/export_checks.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"

namespace fs = std::filesystem;

namespace kesra {
namespace {

constexpr std::string_view kSnapshotName = "snapshot.db";

// The temporary folder of one export, removed with everything in it when the export ends.
class ScratchFolder {
public:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

Status passphrase_check_new(const SecretString& passphrase) {
    const std::string_view text = passphrase.view();
    std::size_t chars = 0;
    // An invalid byte counts as one character, as its replacement character would.
    for (std::size_t i = 0; i < text.size() && chars < kNewPassphraseMinChars; ++chars)
        (void)utf8_next(text, i);
    if (chars < kNewPassphraseMinChars)
        return CoreError::invalid_argument("the passphrase must be at least 10 characters");
    return ok_status();
}

namespace backup {

Result<SecretBytes> export_checks(SecretStore& store, const fs::path& output, const SecretString& passphrase) {
    KESRA_TRY_ASSIGN(stored, store.get(kDbKeyEntry));
    if (!stored)
        return CoreError::key_missing();
    // The ledger never opens with another length, and the files' readers rely on it.
    if (stored->size() != kLedgerKeySize)
        return CoreError::key_store("stored database key has an unexpected length");
    KESRA_TRY(passphrase_check_new(passphrase));
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0)
        return CoreError::output_exists(output);
    return std::move(*stored);
}

} // namespace backup

Status backup_export(Ledger& ledger, SecretStore& store, const fs::path& output, const SecretString& passphrase) {
    KESRA_TRY_ASSIGN(key, backup::export_checks(store, output, passphrase));
    KESRA_TRY_ASSIGN(parent, util::temp_folder_for(output));
    KESRA_TRY_ASSIGN(scratch_path, util::create_temp_folder(parent));
    const ScratchFolder scratch(std::move(scratch_path));
    const fs::path snapshot_path = scratch.path() / kSnapshotName;
    KESRA_TRY(ledger_vacuum_into(ledger, snapshot_path));
    KESRA_TRY_ASSIGN(snapshot, read_sealed_file(snapshot_path));
    std::vector<std::uint8_t> sealed;
    {
        const std::span<const std::uint8_t, kBackupKeySize> key_bytes(key.data(), kBackupKeySize);
        const SecretBytes payload = backup_payload_build(key_bytes, snapshot);
        std::vector<std::uint8_t>().swap(snapshot); // the payload holds the only copy needed now
        KESRA_TRY_ASSIGN(out, seal_with_passphrase(SealedMagic::backup, payload.bytes(), passphrase));
        sealed = std::move(out);
    }
    KESRA_TRY(write_file_atomic(output, sealed));
    return ledger_record_backup_event(ledger);
}

Result<ImportOutcome> backup_file_open(const fs::path& data_dir, std::shared_ptr<SecretStore> store,
                                       const fs::path& input, const SecretString& passphrase, bool replace,
                                       const ImportProof& proof) {
    KESRA_TRY_ASSIGN(sealed, read_sealed_file(input));
    KESRA_TRY_ASSIGN(plain, open_sealed(SealedMagic::backup, kSealedLabelBackup, sealed, passphrase));
    KESRA_TRY_ASSIGN(contents, backup_payload_split(plain));
    return ledger_import_snapshot(data_dir, std::move(store), contents.key, contents.snapshot, replace, proof);
}

} // namespace kesra
