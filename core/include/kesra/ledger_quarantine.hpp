// Setting an unusable ledger aside: kesra.db and its -wal and -shm files are moved, never deleted,
// into a fresh folder under "ledger-quarantine" in the data directory, and a new empty ledger with
// the same database key takes their place; and the app lock's start-over, which does that for a
// ledger whose passcode tries have run out and switches the lock off. Not here: the desktop's
// reset and start-over commands, restoring a quarantined ledger.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "kesra/ledger_recovery.hpp"
#include "kesra/result.hpp"
#include "kesra/secret_store.hpp"

namespace kesra {

inline constexpr std::string_view kQuarantineFolder = "ledger-quarantine";
inline constexpr std::string_view kResetReason = "previous ledger moved to";
inline constexpr std::string_view kLastResortReason = "the ledger lock's last resort: previous ledger moved to";
inline constexpr std::string_view kLedgerInUseText = "the ledger is in use by another program";

// The new ledger and the folder that holds the old files.
struct QuarantineResult {
    LedgerContext context;
    std::filesystem::path folder;
};

// The folder for a quarantine at UTC stamp T (YYYYMMDD-HHMMSS) under `root`: T, else T-2 .. T-999,
// the first of which nothing exists under. INTERNAL "no free quarantine folder" when all exist.
Result<std::filesystem::path> quarantine_free_folder(const std::filesystem::path& root, std::string_view stamp);

// Moves the ledger files of `data_dir` aside, opens a new ledger through start-up recovery with the
// store and records a "ledger_reset" event "<reason> <folder>". The files are moved only while no
// ledger handle of any process (this one included) has the ledger open: otherwise DB_ERROR "the
// ledger is in use by another program", and nothing is moved. INVALID_ARGUMENT "there is no ledger
// file to move" without kesra.db; Io when the folder cannot be made or a file not moved (what
// was moved stays in the folder); errors of the opening and of the event.
Result<QuarantineResult> ledger_quarantine(std::filesystem::path data_dir, std::shared_ptr<SecretStore> store,
                                           std::string_view reason);

// The same for the caller's open ledger, which is closed first.
Result<QuarantineResult> ledger_quarantine(LedgerContext context, std::string_view reason);

// Start-over: only when the lock is on and has counted five or more failures (else INVALID_ARGUMENT
// "starting over is offered only after five wrong passcodes"). The old ledger is closed on every
// path, quarantined, and the lock is turned off in the new ledger and in the marker.
Result<QuarantineResult> ledger_lock_last_resort(LedgerContext context);

} // namespace kesra
