// Quarantine of the ledger files and the app lock's start-over. The files are renamed only under an
// exclusive hold of ledger.lock: a connection still open on them would go on writing into the moved
// file, or remove the new ledger's WAL by name when it closes, and its commits would be lost.
#include "kesra/ledger_quarantine.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "kesra/clock.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"

namespace kesra {
namespace fs = std::filesystem;

namespace {

constexpr int kLastCounter = 999;
constexpr std::array<std::string_view, 2> kCompanionSuffixes{"-wal", "-shm"};

// A fresh folder for the stamp, mode 0700 with its parents; a name taken meanwhile moves on.
Result<fs::path> make_quarantine_folder(const fs::path& data_dir, std::string_view stamp) {
    const fs::path root = data_dir / kQuarantineFolder;
    for (;;) {
        KESRA_TRY_ASSIGN(folder, quarantine_free_folder(root, stamp));
        KESRA_TRY(data_dir_create(root));
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder;
        if (errno != EEXIST)
            return CoreError::io_errno(errno);
    }
}

Status move_into(const fs::path& file, const fs::path& folder) {
    if (const int err = util::rename_no_replace(file, folder / file.filename()); err != 0)
        return CoreError::io_errno(err);
    return ok_status();
}

constexpr std::string_view kNoLedgerFileText = "there is no ledger file to move";

// The renames, under the exclusive hold; the hold goes when this returns, before the new ledger is
// opened (that opening waits for ledger.lock itself).
Result<fs::path> move_ledger_files(const fs::path& data_dir) {
    const fs::path db = data_dir / kLedgerDbName;
    KESRA_TRY_ASSIGN(hold, ledger_try_exclusive(data_dir));
    if (!hold)
        return CoreError::db(std::string(kLedgerInUseText));
    const fs::path made = data_dir / kLedgerMadeName;
    if (!util::exists_lstat(db) && !util::exists_lstat(made))
        return CoreError::invalid_argument(std::string(kNoLedgerFileText));

    const std::string stamp = clock_compact_stamp(clock_now_text());
    KESRA_TRY_ASSIGN(folder, make_quarantine_folder(data_dir, stamp));
    // A lost kesra.db leaves its mark to move: without it the new ledger may be made.
    for (const fs::path& first : {db, made}) {
        if (!util::exists_lstat(first))
            continue;
        if (Status moved = move_into(first, folder); !moved.ok()) {
            if (first == db)
                ::rmdir(folder.c_str());
            return std::move(moved).error();
        }
    }
    for (std::string_view suffix : kCompanionSuffixes) {
        fs::path companion = db;
        companion += std::string(suffix);
        if (util::exists_lstat(companion))
            KESRA_TRY(move_into(companion, folder));
    }
    util::sync_folder(folder);
    util::sync_folder(data_dir);
    return folder;
}

} // namespace

Result<fs::path> quarantine_free_folder(const fs::path& root, std::string_view stamp) {
    const fs::path first = root / std::string(stamp);
    if (!util::exists_lstat(first))
        return first;
    for (int n = 2; n <= kLastCounter; ++n) {
        const fs::path candidate = root / (std::string(stamp) + "-" + std::to_string(n));
        if (!util::exists_lstat(candidate))
            return candidate;
    }
    return CoreError::internal("no free quarantine folder");
}

Result<QuarantineResult> ledger_quarantine(fs::path data_dir, std::shared_ptr<SecretStore> store,
                                           std::string_view reason) {
    if (!store)
        return CoreError::invalid_argument("no secret store");
    // Checked before the lock file is touched, so that a folder without a ledger stays as it is.
    if (!util::exists_lstat(data_dir / kLedgerDbName) && !util::exists_lstat(data_dir / kLedgerMadeName))
        return CoreError::invalid_argument(std::string(kNoLedgerFileText));
    KESRA_TRY_ASSIGN(folder, move_ledger_files(data_dir));

    KESRA_TRY_ASSIGN(context, ledger_recover_interrupted(data_dir, std::move(store)));
    {
        LedgerGuard guard = context.ledger.lock();
        const std::string detail = std::string(reason) + " " + utf8_lossy(folder.native());
        KESRA_TRY(ledger_insert_event(guard.conn(), std::nullopt, EventKind::ledger_reset, detail));
    }
    return QuarantineResult{std::move(context), std::move(folder)};
}

Result<QuarantineResult> ledger_quarantine(LedgerContext context, std::string_view reason) {
    fs::path data_dir = context.data_dir;
    std::shared_ptr<SecretStore> store = context.store;
    { LedgerContext closing = std::move(context); }
    return ledger_quarantine(std::move(data_dir), std::move(store), reason);
}

Result<QuarantineResult> ledger_lock_last_resort(LedgerContext context) {
    fs::path data_dir = context.data_dir;
    std::shared_ptr<SecretStore> store = context.store;
    {
        LedgerContext old = std::move(context);
        KESRA_TRY_ASSIGN(status, ledger_lock_status(old));
        if (!status.on || status.failures < kLockFreeTries)
            return CoreError::invalid_argument("starting over is offered only after five wrong passcodes");
    }
    KESRA_TRY_ASSIGN(result, ledger_quarantine(std::move(data_dir), store, kLastResortReason));
    KESRA_TRY(result.context.ledger.write([&](SqlConnection& conn) { return lock_turn_off(conn, *store); }));
    return result;
}

} // namespace kesra
