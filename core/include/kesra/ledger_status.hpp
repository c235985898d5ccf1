// The ledger's status summary that both programs show: the data directory, the record count, the
// recovery-key and automatic-backup meta values, the effective backup folder and the newest
// settings file set aside as unreadable.
// Not here: the app lock's status (ledger_lock.hpp), the banner decision (ledger_snapshot.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kesra/ledger.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"

namespace kesra {

struct KesraStatus {
    std::filesystem::path data_dir;
    std::uint64_t records = 0; // every row, whatever its status or kind
    std::optional<std::string> recovery_key_created_at;
    std::optional<std::filesystem::path> auto_backup_dir; // the effective folder; absent when off
    std::optional<std::string> last_auto_backup_at;
    std::optional<std::string> last_auto_backup_error;
    std::optional<std::filesystem::path> unreadable_settings; // the newest settings.json.bad-*
    std::vector<std::string> ignored_folders; // settings.json's folder fields its reading ignores
    // Snapshots in the backup folder and in purge-snapshots that are not older copies of this
    // ledger (another ledger's, or one this key does not open): kept until the user removes them.
    std::vector<std::filesystem::path> other_ledger_snapshots;
};

// Loads the effective settings first, then under one hold of the ledger lock counts the records,
// reads the three meta values and lists the set-aside settings files. Errors: DB_ERROR. The first
// form applies the system's machine policy, the second the one given.
Result<KesraStatus> ledger_status_summary(Ledger& ledger);
Result<KesraStatus> ledger_status_summary(Ledger& ledger, const MachinePolicy& policy);

// Every row of the records table. Errors: DB_ERROR.
Result<std::uint64_t> ledger_record_count(SqlConnection& conn);

} // namespace kesra
