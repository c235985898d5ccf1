// What the batch jobs (one archive per item, several PDFs) share: the one automatic ledger
// snapshot after the last item, and the item's name as the progress shows it.
#pragma once

#include <filesystem>
#include <string>

#include "kesra/auto_backup.hpp"
#include "kesra/ledger.hpp"

namespace kesra::app {

// Defers the snapshots of the items on this thread; at the end restores the mode found and takes
// the snapshot the batch owes (or leaves it to an enclosing batch), however the batch ends.
class BatchBackupScope {
public:
    explicit BatchBackupScope(Ledger& ledger) : ledger_(ledger), found_(auto_backup_batch_begin()) {}
    ~BatchBackupScope() { auto_backup_batch_end(ledger_, found_); }
    BatchBackupScope(const BatchBackupScope&) = delete;
    BatchBackupScope& operator=(const BatchBackupScope&) = delete;

private:
    Ledger& ledger_;
    AutoBackupMode found_;
};

// The last component as text (invalid UTF-8 replaced), empty when it is not a plain name.
std::string batch_item_name(const std::filesystem::path& path);

} // namespace kesra::app
