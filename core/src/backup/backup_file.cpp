// Backup files: the passphrase rule of new backup and recovery key files, writing a "KRBK" backup
// (the database key and a VACUUM INTO copy of the ledger) and opening one to restore it.
#include "kesra/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "backup/backup_read.hpp"
#include "backup/export_checks.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"

namespace fs = std::filesystem;

namespace kesra {
namespace {

constexpr std::string_view kSnapshotName = "snapshot.db";

// The key-derivation costs seal_with_passphrase writes; a file asking for more is not ours.
constexpr std::uint32_t kWrittenMemoryKib = 65536;
constexpr std::uint32_t kWrittenPasses = 3;
constexpr std::uint32_t kWrittenLanes = 4;

using util::le32;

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

Result<SecretBytes> export_checks(const fs::path& data_dir, SecretStore& store, const fs::path& output,
                                  const SecretString& passphrase) {
    KESRA_TRY_ASSIGN(stored, store.get(kDbKeyEntry));
    if (!stored)
        return CoreError::key_missing();
    // The ledger never opens with another length, and the files' readers rely on it.
    if (stored->size() != kLedgerKeySize)
        return CoreError::key_store("stored database key has an unexpected length");
    KESRA_TRY(passphrase_check_new(passphrase));
    KESRA_TRY(own_files_check(data_dir, output));
    // Not following links: a dangling link is something at the path too, and the final no-replace
    // rename would refuse it only after the sealing.
    struct stat st {};
    if (::lstat(output.c_str(), &st) == 0)
        return CoreError::output_exists(output);
    return std::move(*stored);
}

Status backup_header_check(std::span<const std::uint8_t, kSealedHeaderSize> h) {
    if (le32(h.data()) != static_cast<std::uint32_t>(SealedMagic::backup))
        return CoreError::backup("not a Kesra-ZIP backup file");
    const auto version = util::le16(h.data() + 4);
    if (version != 1)
        return CoreError::backup("unsupported backup format version " + std::to_string(version));
    const std::uint32_t m = le32(h.data() + 6);
    const std::uint32_t t = le32(h.data() + 10);
    const std::uint32_t p = le32(h.data() + 14);
    if (m == 0 || t == 0 || p == 0 || m > kWrittenMemoryKib || t > kWrittenPasses || p > kWrittenLanes)
        return CoreError::backup("backup uses unsupported key-derivation parameters");
    return ok_status();
}

Result<std::vector<std::uint8_t>> read_backup_file(const fs::path& input) {
    SealedShape shape = kBackupShape;
    shape.header_check = &backup_header_check;
    return read_sealed_file(input, shape);
}

} // namespace backup

Status backup_export(Ledger& ledger, SecretStore& store, const fs::path& output, const SecretString& passphrase) {
    KESRA_TRY_ASSIGN(key, backup::export_checks(ledger.dir(), store, output, passphrase));
    KESRA_TRY_ASSIGN(parent, util::temp_folder_for(output));
    KESRA_TRY_ASSIGN(scratch_path, util::create_temp_folder(parent));
    const ScratchFolder scratch(std::move(scratch_path));
    const fs::path snapshot_path = scratch.path() / kSnapshotName;
    KESRA_TRY(ledger_vacuum_into(ledger, snapshot_path));
    KESRA_TRY_ASSIGN(snapshot, read_own_file(snapshot_path));
    std::vector<std::uint8_t> sealed;
    {
        const std::span<const std::uint8_t, kBackupKeySize> key_bytes(key.data(), kBackupKeySize);
        const SecretBytes payload = backup_payload_build(key_bytes, snapshot);
        std::vector<std::uint8_t>().swap(snapshot); // the payload holds the only copy needed now
        KESRA_TRY_ASSIGN(out, seal_with_passphrase(SealedMagic::backup, payload.bytes(), passphrase));
        sealed = std::move(out);
    }
    // Import refuses such a file; better no backup than one that cannot be brought back.
    if (sealed.size() > kBackupShape.max_size)
        return CoreError::backup("the ledger is too large for a backup file (more than 4 GiB)");
    KESRA_TRY(write_file_atomic(output, sealed));
    return ledger_record_backup_event(ledger);
}

Result<ImportOutcome> backup_file_open(const fs::path& data_dir, std::shared_ptr<SecretStore> store,
                                       const fs::path& input, const SecretString& passphrase, bool replace,
                                       const ImportProof& proof) {
    KESRA_TRY_ASSIGN(sealed, backup::read_backup_file(input));
    KESRA_TRY_ASSIGN(plain, open_sealed(SealedMagic::backup, kSealedLabelBackup, sealed, passphrase));
    KESRA_TRY_ASSIGN(contents, backup_payload_split(plain));
    return ledger_import_snapshot(data_dir, std::move(store), contents.key, contents.snapshot, replace, proof);
}

} // namespace kesra
