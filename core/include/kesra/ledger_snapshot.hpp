// Ledger snapshots: plain copies of the still-encrypted kesra.db made by the database itself
// (VACUUM INTO, so a copy opens with the ledger's key), into the user's or the administrator's
// backup folder after a change and before originals go to the Trash, with the count kept there
// bounded. Also the outcome record of automatic snapshots in meta, the decision about the backup
// banner and the list of settings files set aside as unreadable.
// Not here: sealed backup files for export, importing or restoring a snapshot, the recovery key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/ledger.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"
#include "kesra/settings.hpp"

namespace kesra {

// The folder in the data directory that takes the snapshot before a purge when no backup folder is
// set, and how many snapshots stay there.
inline constexpr std::string_view kPurgeSnapshotFolder = "purge-snapshots";
inline constexpr std::uint32_t kPurgeSnapshotKeep = 5;

// Meta keys of the automatic snapshot's outcome, and the one the banner reads for the recovery key.
inline constexpr std::string_view kMetaLastAutoBackupAt = "last_auto_backup_at";
inline constexpr std::string_view kMetaLastAutoBackupError = "last_auto_backup_error";
inline constexpr std::string_view kMetaLastAutoBackupErrorSince = "last_auto_backup_error_since";
inline constexpr std::string_view kMetaRecoveryKeyCreatedAt = "recovery_key_created_at";
// A random id given to a ledger at its first opening; its snapshots and restored copies carry it,
// so that a snapshot of another ledger in a shared folder is told apart from an older copy.
inline constexpr std::string_view kMetaLedgerId = "ledger_id";

// "kesra-<stamp>.db" for a clock_now_text time, the stamp being the time with every ":" and "."
// replaced by "-" (kesra-2026-03-01T09-15-02-123456Z.db). Fixed width, so name order is time order.
std::string snapshot_file_name(std::string_view time_text);

// True only for names of exactly that form; pruning never touches any other name.
bool snapshot_name_matches(std::string_view name);

// Locks the ledger connection and runs VACUUM INTO the target, which must be missing or empty.
// The path's bytes are passed as they are, so the copy lands exactly there. DB_ERROR with the
// engine's text on failure.
Status ledger_vacuum_into(Ledger& ledger, const std::filesystem::path& target);

// The snapshots in `folder` (kesra-<stamp>.db, regular files) that are not older copies of this
// ledger: of another ledger id, or not readable with this ledger's key. Pruning leaves them alone;
// they stay until the user removes them. A folder that cannot be read has none. The connection is
// the ledger's own, under its lock.
std::vector<std::filesystem::path> snapshots_of_other_ledgers(SqlConnection& conn, const std::filesystem::path& folder);

// A snapshot into `folder` (created with its missing parents, 0700): written under a temporary
// ".kesrazip-<uuid>.part" name there, fsynced, renamed to its final name without replacing
// anything, the folder fsynced. Then older snapshots there are pruned so that `keep` stay (1 when
// `keep` is 0): only regular files whose names match snapshot_name_matches count and are removed,
// links are never followed, and nothing else in the folder is touched. One snapshot beyond `keep`
// stays: the newest of those due to go that holds more records than the ledger has now, so that a
// smaller ledger made since never prunes away the last copy of a fuller one. Returns the new snapshot's
// path. Errors: Io (folder, fsync, rename, reading the folder, a removal; the new snapshot stays
// when only pruning failed), DB_ERROR (VACUUM INTO). The temporary file never outlives a failure.
// The caller must not hold the ledger lock.
Result<std::filesystem::path> backup_snapshot_to_folder(Ledger& ledger, const std::filesystem::path& folder,
                                                        std::uint32_t keep);

// The automatic snapshot after a change: nullopt (and nothing written) when the effective settings
// have no backup folder; otherwise a snapshot there with its outcome kept in meta. A success sets
// last_auto_backup_at and deletes the two error keys; a failure keeps its text in
// last_auto_backup_error and, when the text changed, restarts last_auto_backup_error_since. The
// snapshot's own error is always returned; failures of the failure bookkeeping are dropped. The
// first form applies the system's machine policy, the second the one given.
Result<std::optional<std::filesystem::path>> backup_auto_after_change(Ledger& ledger);
Result<std::optional<std::filesystem::path>> backup_auto_after_change(Ledger& ledger, const MachinePolicy& policy);

// The snapshot before originals are moved to the Trash: into the backup folder with its count when
// one is set (meta is not touched), else into purge-snapshots in the data directory, keeping five.
Result<std::filesystem::path> backup_before_purge(Ledger& ledger);
Result<std::filesystem::path> backup_before_purge(Ledger& ledger, const MachinePolicy& policy);

// What the backup banner is decided from.
struct BannerState {
    std::optional<std::string> failure;       // last_auto_backup_error
    std::optional<std::string> failure_since; // last_auto_backup_error_since
    bool recovery_key_missing = false;        // no recovery_key_created_at
    std::optional<BannerSnooze> snooze{};     // the settings' banner_snooze
};

enum class BannerKind : std::uint8_t { none, recovery_key_missing, auto_backup_failed };

struct Banner {
    BannerKind kind = BannerKind::none;
    std::string text; // the failure text of auto_backup_failed, else empty
    bool operator==(const Banner&) const = default;
};

// "recovery_key_missing", "auto_backup_failed"; "none" for none.
std::string_view banner_kind_name(BannerKind kind);

// Reads the meta keys of the banner state under the ledger lock; the snooze comes from settings.
Result<BannerState> banner_state_read(Ledger& ledger, std::optional<BannerSnooze> snooze);

// Which banner shows at `now` (a clock_now_text time). Times compare as texts; a snooze is active
// while its `until` is after now, and it hides a failure only when it was taken during the same run
// of failures (equal starts, both absent counting as equal).
Banner banner_snooze_check(const BannerState& state, std::string_view now);

// The settings files set aside as unreadable: entries of `data_dir` whose UTF-8 names begin with
// "settings.json.bad-", as full paths in ascending order. Empty when the folder cannot be read.
std::vector<std::filesystem::path> damaged_settings_list(const std::filesystem::path& data_dir);

} // namespace kesra
