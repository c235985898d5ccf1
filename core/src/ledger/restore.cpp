// Snapshot import and restore. The install is a series of renames under an exclusive hold of
// ledger.lock (an open connection would go on writing into a moved file). A journal written before
// the first rename lets the next opening settle a crash: while the import copy still exists the
// install is undone, once it has become kesra.db it is finished. The old kesra.db moves first and
// comes back last, so a kesra.db that exists always has its own companions and matching key.
#include "kesra/ledger_restore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>

#include "kesra/clock.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/error.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_quarantine.hpp"
#include "kesra/ledger_status.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/uuid.hpp"
#include "ledger/cipher/page_codec.hpp"
#include "ledger/install_steps.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"

namespace kesra {
namespace fs = std::filesystem;

// A test build links its own definition in place of this one (ledger/install_steps.hpp).
[[gnu::weak]] void import_install_step(std::string_view) {}

namespace {

constexpr int kOldestSchema = 1;
// Fresh names tried for the import copy when tidying openings keep taking the new file away.
constexpr int kCopyAttempts = 16;

bool exists_stat(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string prev_key_entry(std::string_view stamp) {
    return std::string(kDbKeyEntry) + std::string(kPrevKeyInfix) + std::string(stamp);
}

struct InstallJournal {
    std::string import_name; // file name in the data directory
    std::string stamp;       // T
    bool old_key = false;
};

bool plain_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\n') == std::string_view::npos &&
           name != "." && name != "..";
}

Status install_journal_write(const fs::path& data_dir, const InstallJournal& j) {
    const std::string text =
        "import " + j.import_name + "\nstamp " + j.stamp + "\nold_key " + (j.old_key ? "1" : "0") + "\n";
    return util::write_file_atomic(data_dir / kImportJournalName, text, util::RenameMode::replace);
}

Result<std::optional<InstallJournal>> install_journal_read(const fs::path& data_dir) {
    const fs::path path = data_dir / kImportJournalName;
    if (!util::exists_lstat(path))
        return std::optional<InstallJournal>();
    std::ifstream in(path, std::ios::binary);
    std::string l1, l2, l3;
    const CoreError bad = CoreError::db("an interrupted ledger import cannot be settled: its journal is unreadable");
    if (!in || !std::getline(in, l1) || !std::getline(in, l2) || !std::getline(in, l3))
        return bad;
    InstallJournal j;
    if (l1.rfind("import ", 0) != 0 || l2.rfind("stamp ", 0) != 0 || (l3 != "old_key 0" && l3 != "old_key 1"))
        return bad;
    j.import_name = l1.substr(7);
    j.stamp = l2.substr(6);
    j.old_key = l3 == "old_key 1";
    if (!plain_name(j.import_name) || j.import_name.rfind(kImportCopyPrefix, 0) != 0 || !plain_name(j.stamp))
        return bad;
    return std::optional<InstallJournal>(std::move(j));
}

void install_journal_remove(const fs::path& data_dir) {
    ::unlink((data_dir / kImportJournalName).c_str());
    util::sync_folder(data_dir);
}

// Puts the old files and key back and removes the import copy; every step can run again.
Status undo_install(const fs::path& data_dir, SecretStore& store, const InstallJournal& j) {
    if (j.old_key) {
        KESRA_TRY_ASSIGN(old, store.get(prev_key_entry(j.stamp)));
        if (old)
            KESRA_TRY(store.set(kDbKeyEntry, old->bytes()));
    } else {
        KESRA_TRY(store.remove(kDbKeyEntry));
    }
    const auto pairs = db_file_pairs(data_dir / kLedgerDbName, std::string(kBackupCopyInfix) + j.stamp);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
        if (util::exists_lstat(it->second) && !util::exists_lstat(it->first))
            if (const int err = util::rename_no_replace(it->second, it->first); err != 0)
                return CoreError::io_errno(err);
    util::sync_folder(data_dir);
    remove_db_files(data_dir / j.import_name);
    install_journal_remove(data_dir);
    return ok_status();
}

// The rollback of an install, under the caller's exclusive hold: the new kesra.db, when in place,
// goes back to the import copy's name first, so that a crash from here on is undone as well.
Status rollback_install(const fs::path& data_dir, SecretStore& store, const InstallJournal& j, bool installed) {
    if (installed) {
        KESRA_TRY(install_journal_write(data_dir, j));
        const fs::path db = data_dir / kLedgerDbName;
        const fs::path copy = data_dir / j.import_name;
        for (const auto& [from, to] : db_file_pairs(db, "")) {
            (void)to;
            fs::path target = copy;
            target += from.native().substr(db.native().size());
            if (util::exists_lstat(from) && !util::exists_lstat(target))
                if (const int err = util::rename_no_replace(from, target); err != 0)
                    return CoreError::io_errno(err);
        }
        util::sync_folder(data_dir);
    }
    return undo_install(data_dir, store, j);
}

// Under the exclusive hold, and with the journal on disk before the first rename, so that a crash at
// any point is settled by the next opening. The old key is kept under its stamp before the new one
// replaces it. Returns whether the copy became kesra.db; on failure the caller rolls back.
Status install_files(const fs::path& data_dir, SecretStore& store, const SecretBytes& key,
                     const std::optional<SecretBytes>& old_key, const InstallJournal& j, bool& installed) {
    if (old_key)
        KESRA_TRY(store.set(prev_key_entry(j.stamp), old_key->bytes()));
    KESRA_TRY(install_journal_write(data_dir, j));
    import_install_step("journal");
    const fs::path db = data_dir / kLedgerDbName;
    for (const auto& [from, to] : db_file_pairs(db, std::string(kBackupCopyInfix) + j.stamp)) {
        if (!exists_stat(from))
            continue;
        if (const int err = util::rename_no_replace(from, to); err != 0)
            return CoreError::io_errno(err);
        util::sync_folder(data_dir);
        import_install_step("moved_aside");
    }
    KESRA_TRY(store.set(kDbKeyEntry, key.bytes()));
    import_install_step("key_stored");
    if (const int err = util::rename_no_replace(data_dir / j.import_name, db); err != 0)
        return CoreError::io_errno(err);
    installed = true;
    util::sync_folder(data_dir);
    import_install_step("installed");
    remove_db_files(data_dir / j.import_name);
    install_journal_remove(data_dir);
    import_install_step("journal_removed");
    return ok_status();
}

Status record_import_event(const fs::path& data_dir, SecretStore& store) {
    KESRA_TRY_ASSIGN(ledger, ledger_open(data_dir, store));
    return ledger.write(
        [](SqlConnection& conn) { return ledger_insert_event(conn, std::nullopt, EventKind::backup_import, ""); });
}

// The ledger in place, opened with the stored key; none when there is no key, no database, or the
// key does not open it (a failure of the store itself is an error).
Result<std::optional<SqlConnection>> current_ledger_open(const fs::path& db, SecretStore& store) {
    std::optional<SqlConnection> current;
    KESRA_TRY_ASSIGN(stored, store.get(kDbKeyEntry));
    if (exists_stat(db)) {
        Result<SqlConnection> opened = ledger_open_existing(db, store, std::move(stored));
        if (opened.ok())
            current.emplace(std::move(opened).value());
    }
    return current;
}

// Without replace, a ledger in place gives way only when it holds no records: an empty one (a new
// data folder's) is what a first restore is for.
Status replace_refusal(const fs::path& db, std::optional<SqlConnection>& current, bool replace) {
    if (replace || !exists_stat(db))
        return ok_status();
    if (!current)
        return CoreError::ledger_in_place(std::nullopt);
    KESRA_TRY_ASSIGN(records, ledger_record_count(*current));
    if (records > 0)
        return CoreError::ledger_in_place(records);
    return ok_status();
}

// Whether the app lock lets the import in. While the lock is on here (in the ledger in place, or by
// the marker the store keeps when that ledger is gone), a restore must not be a way around it: an
// unlocked caller passes, else the lock in place is checked first, or the snapshot's own passcode
// when it has one. None when nothing stands in the way.
Result<std::optional<ImportOutcome>> lock_check(std::optional<SqlConnection>& current, const fs::path& copy,
                                                SecretStore& store, const SecretBytes& key, const ImportProof& proof) {
    KESRA_TRY_ASSIGN(snap, ledger_open_connection(copy, key));
    const std::int64_t now = clock_now_unix_secs();
    bool current_on = false;
    if (current) {
        KESRA_TRY_ASSIGN(status, lock_status_compute(*current, store, LockPolicy{}));
        current_on = status.on;
    }
    KESRA_TRY_ASSIGN(marker, lock_marker_read(store));
    const bool honour = current_on || (marker && marker->on);
    if (!honour || proof.kind == ImportProof::Kind::unlocked)
        return std::optional<ImportOutcome>();
    if (current_on)
        return std::optional<ImportOutcome>(ImportOutcome{ImportOutcome::Kind::needs_check, 0, 0});
    KESRA_TRY_ASSIGN(meta, lock_meta_load(snap));
    if (meta.method != LockMethod::passcode || !meta.passcode)
        return std::optional<ImportOutcome>();
    if (!proof.passcode)
        return std::optional<ImportOutcome>(ImportOutcome{ImportOutcome::Kind::needs_backup_passcode, 0, 0});
    KESRA_TRY_ASSIGN(checked, lock_check_passcode(snap, store, *proof.passcode, now));
    switch (checked.kind) {
    case PasscodeOutcome::Kind::accepted:
    case PasscodeOutcome::Kind::not_passcode:
        return std::optional<ImportOutcome>();
    case PasscodeOutcome::Kind::wrong:
        return std::optional<ImportOutcome>(
            ImportOutcome{ImportOutcome::Kind::wrong, checked.tries_left, checked.wait_until});
    case PasscodeOutcome::Kind::waiting:
        return std::optional<ImportOutcome>(ImportOutcome{ImportOutcome::Kind::waiting, 0, checked.wait_until});
    }
    return std::optional<ImportOutcome>();
}

// The import once its copy is written: the copy must open with the key and have a schema we read,
// the lock and the ledger in place must let it in, and only then are the files installed. The
// caller removes the copy on failure.
Result<ImportOutcome> import_from_copy(const fs::path& data_dir, SecretStore& store, const SecretBytes& key,
                                       const fs::path& copy, bool replace, const ImportProof& proof) {
    {
        Result<SqlConnection> opened = ledger_open_connection(copy, key);
        if (!opened.ok()) {
            if (opened.error().code() == ErrorCode::KeyMissing)
                return CoreError::backup("the key does not open this ledger snapshot");
            return std::move(opened).error();
        }
        KESRA_TRY_ASSIGN(stmt, opened->prepare("PRAGMA user_version"));
        KESRA_TRY_ASSIGN(row, stmt.step());
        const std::int64_t version = row ? stmt.column_int64(0) : 0;
        if (version < kOldestSchema || version > kLedgerSchemaVersion)
            return CoreError::backup("unsupported ledger schema v" + std::to_string(version) + " in backup");
    }
    const fs::path db = data_dir / kLedgerDbName;
    {
        // The lock speaks before the ledger in place is counted: its size is its owner's to see.
        KESRA_TRY_ASSIGN(current, current_ledger_open(db, store));
        KESRA_TRY_ASSIGN(refusal, lock_check(current, copy, store, key, proof));
        if (refusal)
            return *refusal;
        KESRA_TRY(replace_refusal(db, current, replace));
    }

    InstallJournal journal{copy.filename().native(), clock_name_stamp(clock_now_text()), false};
    KESRA_TRY_ASSIGN(old_key, store.get(kDbKeyEntry));
    journal.old_key = old_key.has_value();

    bool installed = false;
    {
        KESRA_TRY_ASSIGN(hold, ledger_try_exclusive(data_dir));
        if (!hold)
            return CoreError::db(std::string(kLedgerInUseText));
        KESRA_TRY(ledger_import_settle(data_dir, store));
        if (Status done = install_files(data_dir, store, key, old_key, journal, installed); !done.ok()) {
            (void)rollback_install(data_dir, store, journal, installed);
            return std::move(done).error();
        }
    }
    if (Status recorded = record_import_event(data_dir, store); !recorded.ok()) {
        KESRA_TRY_ASSIGN(hold, ledger_try_exclusive(data_dir));
        if (hold)
            (void)rollback_install(data_dir, store, journal, true);
        return std::move(recorded).error();
    }
    return ImportOutcome{ImportOutcome::Kind::restored, 0, 0};
}

// Written and synced; the descriptor that comes back holds a flock on the copy, which tells the
// tidying of a later opening that this import is alive. None when a tidying opening took the new
// file for a dead import's between its making and the flock: the caller makes another.
Result<std::optional<util::UniqueFd>> write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return CoreError::io_errno(errno);
    KESRA_TRY_ASSIGN(locked, util::temp_lock_taken(AT_FDCWD, path.c_str(), fd.get()));
    if (!locked)
        return std::optional<util::UniqueFd>();
    KESRA_TRY(util::write_full(fd.get(), bytes));
    while (::fsync(fd.get()) != 0)
        if (errno != EINTR)
            return CoreError::io_errno(errno);
    return std::optional<util::UniqueFd>(std::move(fd));
}

} // namespace

void remove_db_files(const fs::path& db_path) {
    ::unlink(db_path.c_str());
    for (std::string_view tail : kDbCompanionTails) {
        fs::path companion = db_path;
        companion += tail;
        ::unlink(companion.c_str());
    }
}

std::array<std::pair<fs::path, fs::path>, 3> db_file_pairs(const fs::path& db_path, std::string_view suffix) {
    std::array<std::pair<fs::path, fs::path>, 3> out;
    const std::array<std::string_view, 3> tails{"", "-wal", "-shm"};
    for (std::size_t i = 0; i < tails.size(); ++i) {
        fs::path from = db_path;
        from += std::string(tails[i]);
        fs::path to = db_path;
        to += std::string(suffix) + std::string(tails[i]);
        out[i] = {std::move(from), std::move(to)};
    }
    return out;
}

Status ledger_import_settle(const fs::path& data_dir, SecretStore& store) {
    KESRA_TRY_ASSIGN(journal, install_journal_read(data_dir));
    if (!journal)
        return ok_status();
    if (util::exists_lstat(data_dir / journal->import_name))
        return undo_install(data_dir, store, *journal);
    install_journal_remove(data_dir);
    return ok_status();
}

Result<ImportOutcome> ledger_import_snapshot(const fs::path& data_dir, std::shared_ptr<SecretStore> store,
                                             const SecretBytes& key, std::span<const std::uint8_t> snapshot,
                                             bool replace, const ImportProof& proof) {
    if (!store)
        return CoreError::invalid_argument("no secret store");
    // Less than one page holds no ledger: told as the snapshot's fault, like other damage to it.
    if (snapshot.size() < kLedgerPageSize)
        return CoreError::backup("the ledger snapshot is cut short (" + std::to_string(snapshot.size()) +
                                 " bytes, less than one page)");
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    // Synced before it can become kesra.db, so that a crash after the rename finds all of it.
    fs::path copy;
    util::UniqueFd held;
    for (int attempt = 0; !held; ++attempt) {
        if (attempt == kCopyAttempts)
            return CoreError::io(
                IoError::other(IoError::Kind::Other, "the import copy was removed while it was being made; try again"));
        KESRA_TRY_ASSIGN(id, Uuid::new_v4());
        copy = data_dir / (std::string(kImportCopyPrefix) + id.to_string());
        auto written = write_synced(copy, snapshot);
        if (!written.ok()) {
            remove_db_files(copy);
            return std::move(written).error();
        }
        if (*written)
            held = std::move(**written);
    }
    Result<ImportOutcome> outcome = import_from_copy(data_dir, *store, key, copy, replace, proof);
    remove_db_files(copy);
    return outcome;
}

Result<ImportOutcome> ledger_import_snapshot(LedgerContext context, const SecretBytes& key,
                                             std::span<const std::uint8_t> snapshot, bool replace,
                                             const ImportProof& proof) {
    fs::path data_dir = context.data_dir;
    std::shared_ptr<SecretStore> store = context.store;
    { LedgerContext closing = std::move(context); }
    return ledger_import_snapshot(data_dir, std::move(store), key, snapshot, replace, proof);
}

Status ledger_record_backup_event(Ledger& ledger) {
    return ledger.write(
        [](SqlConnection& conn) { return ledger_insert_event(conn, std::nullopt, EventKind::backup_export, ""); });
}

Result<SecretBytes> recovery_key_read(const fs::path& path, const SecretString& passphrase) {
    KESRA_TRY_ASSIGN(bytes, read_sealed_file(path, kRecoveryKeyShape));
    KESRA_TRY_ASSIGN(plain, open_sealed(SealedMagic::recovery_key, kSealedLabelRecoveryKey, bytes, passphrase));
    if (plain.size() != kLedgerKeySize)
        return CoreError::backup("recovery key contents are inconsistent");
    return plain;
}

Result<std::vector<std::uint8_t>> snapshot_file_read(const fs::path& path, const SecretBytes& key) {
    namespace cipher = ledger::cipher;
    KESRA_TRY_ASSIGN(opened, util::open_regular_file(path));
    if (!opened)
        return CoreError::backup("not a Kesra-ZIP snapshot (not a regular file)");
    if (opened->size > kBackupShape.max_size)
        return CoreError::backup("not a Kesra-ZIP snapshot (larger than 4 GiB, the most a backup can be)");
    // The first page tells a snapshot of this ledger from any other file before the rest is read.
    std::vector<std::uint8_t> data(cipher::kPageSize);
    KESRA_TRY_ASSIGN(got, util::pread_full(opened->fd.get(), data, 0));
    if (got != data.size() || opened->size % cipher::kPageSize != 0)
        return CoreError::backup("not a Kesra-ZIP snapshot");
    cipher::Salt salt{};
    std::copy_n(data.begin(), salt.size(), salt.begin());
    KESRA_TRY_ASSIGN(codec, cipher::PageCodec::derive(cipher::KeyMaterial{true, key.clone()}, salt));
    if (!codec->authentic(1, data))
        return CoreError::backup("the key does not open this ledger snapshot");
    data.resize(static_cast<std::size_t>(opened->size));
    KESRA_TRY_ASSIGN(rest, util::pread_full(opened->fd.get(), std::span(data).subspan(cipher::kPageSize),
                                            cipher::kPageSize));
    if (rest != data.size() - cipher::kPageSize)
        return CoreError::backup("the snapshot became shorter while it was read");
    return data;
}

std::int64_t clock_now_unix_secs() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace kesra
