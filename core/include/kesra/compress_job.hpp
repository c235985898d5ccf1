// The compress job: the core's one entry for making an archive. It applies the administrator
// policy to the request, builds the archive inside a disk-space claim scope, takes the automatic
// ledger snapshot, moves the originals to the Trash when asked and records that in the ledger.
// Also the per-thread mode that lets a batch of jobs take one automatic snapshot at its end.
// Not the building itself (compress_build.hpp) nor the purge's checks (purge.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "kesra/compress_inputs.hpp"
#include "kesra/compress_request.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"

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

// The summary text of the "purge" event: "moved N item(s) to the Recycle Bin" or
// "stopped (CODE): N moved, M kept".
std::string purge_summary(const PurgeReport& report);

// Makes one archive. The request is consumed (a manual password is wiped on every way out).
// Refusals of the policy come first and leave everything untouched: POLICY_DENIED with
// "PasswordMode", "MinPasswordLength", "DisallowNoPassword", "AlwaysVerify" or "DisablePurge".
// Then the build's errors (compress_build.hpp); the snapshot's failures are never the job's.
// When the purge was asked, its outcome is in the report (the purge itself never fails); a failure
// to record it (DB_ERROR) is returned and leaves the archive, its record and what was moved.
// The first form reads the system's machine policy, the second uses the one given.
Result<CompressReport> compress_run(LedgerContext& context, CompressOptions&& options, const InputSource& input,
                                    JobReporter& reporter, const CancelFlag& cancel);
Result<CompressReport> compress_run(LedgerContext& context, CompressOptions&& options, const InputSource& input,
                                    JobReporter& reporter, const CancelFlag& cancel, const MachinePolicy& policy);

} // namespace kesra
