// The automatic ledger snapshot that ends every job that changed the ledger, and the per-thread
// mode that lets a batch of jobs take one snapshot at its end. The snapshot itself is the
// ledger's (ledger_snapshot.hpp); here is only when it is taken.
#pragma once

#include <cstdint>

#include "kesra/ledger.hpp"
#include "kesra/policy.hpp"

namespace kesra {

// When the automatic snapshot after a job is taken, per thread.
enum class AutoBackupMode : std::uint8_t {
    immediate,     // every thread starts here: a job snapshots as soon as it changed the ledger
    deferred,      // a batch runs on this thread and no job of it changed the ledger yet
    deferred_owed, // a batch runs on this thread and at least one job changed the ledger
};

AutoBackupMode auto_backup_mode();

// The step every job that changed the ledger ends with: outside a batch the automatic snapshot at
// once (its failure is kept in meta by the snapshot itself, never the job's), inside one only the
// note that the batch owes one. The first form reads the machine policy only when it snapshots.
void auto_backup_step(Ledger& ledger);
void auto_backup_step(Ledger& ledger, const MachinePolicy& policy);

// A batch of jobs on the calling thread: defers the snapshots and hands back the mode it found.
AutoBackupMode auto_backup_batch_begin();
// Ends the batch begun with `found`: restores it, and when a job of the batch changed the ledger
// either takes the one snapshot (restored to immediate; its failure is recorded in meta by the
// snapshot itself) or leaves it owed to the outer batch.
void auto_backup_batch_end(Ledger& ledger, AutoBackupMode found);
void auto_backup_batch_end(Ledger& ledger, AutoBackupMode found, const MachinePolicy& policy);

// The automatic snapshot after a change made outside a compress job (an extraction that recorded
// its password): taken now on an immediate thread, its outcome kept in meta by the snapshot
// itself; owed to the batch on a deferred one.
void backup_auto_request(Ledger& ledger);

} // namespace kesra
