// The compress job: the core's one entry for making an archive. It applies the administrator
// policy to the request, builds the archive inside a disk-space claim scope, takes the automatic
// ledger snapshot, moves the originals to the Trash when asked and records that in the ledger.
// Not the building itself (compress_build.hpp), the purge's checks (purge.hpp) nor when the
// snapshot is taken (auto_backup.hpp).
#pragma once

#include <string>

#include "kesra/compress_inputs.hpp"
#include "kesra/compress_request.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The summary text of the "purge" event: "moved N item(s) to the Trash" or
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
