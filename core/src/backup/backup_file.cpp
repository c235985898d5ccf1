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
#include "kesra/space_claim.hpp"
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

namespace {

// Reads exactly out.size() bytes from `at`; false when the file ends first.
Result<bool> read_exactly(int fd, std::span<std::uint8_t> out, std::uint64_t at) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return CoreError::io_errno(errno);
        if (n == 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Result<std::vector<std::uint8_t>> read_snapshot(int dir, std::string_view name) {
    const util::UniqueFd fd(::openat(dir, std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return CoreError::io_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return CoreError::io_errno(errno);
    if (!S_ISREG(st.st_mode))
        return CoreError::io_errno(EINVAL);
    if (static_cast<std::uint64_t>(st.st_size) > kBackupShape.max_size)
        return CoreError::backup("the ledger is too large for a backup file (more than 4 GiB)");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    KESRA_TRY_ASSIGN(whole, read_exactly(fd.get(), data, 0));
    if (!whole)
        return CoreError::io_errno(EIO);
    return data;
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
    // The target's folder is opened once: the scratch folder, its removal and the final file all go
    // through that handle.
    KESRA_TRY_ASSIGN(parent_path, util::temp_folder_for(output));
    auto opened = util::Folder::open(parent_path);
    if (!opened.ok())
        return util::TempFolder::unmade(opened.error(), parent_path);
    const util::Folder parent = std::move(opened).value();
    KESRA_TRY_ASSIGN(scratch, util::TempFolder::create(parent));
    // The database engine names the snapshot by path; it is read back through the folder's handle,
    // so a file the engine wrote anywhere else is never taken for it.
    KESRA_TRY(ledger_vacuum_into(ledger, scratch.path() / kSnapshotName));
    KESRA_TRY_ASSIGN(snapshot, backup::read_snapshot(scratch.fd(), kSnapshotName));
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
    space_claim_consume(sealed.size());
    KESRA_TRY(util::write_file_in(parent, output, sealed, util::RenameMode::no_replace, util::TempName::kesrazip_part));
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
