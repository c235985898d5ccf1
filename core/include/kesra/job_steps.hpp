// The steps the compress and PDF protect jobs share around their own work: the machine policy's
// check of the request, and the job's hold on its ledger record from the journal and the pending
// record to a failed or completed record. The jobs' own steps (building, naming, purging) and the
// automatic snapshot (auto_backup.hpp) are not here.
#pragma once

#include "kesra/journal.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/password.hpp"
#include "kesra/policy.hpp"
#include "kesra/result.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// The first rule of the machine policy the request breaks, as POLICY_DENIED with "PasswordMode",
// "MinPasswordLength", "DisallowNoPassword", "AlwaysVerify" or "DisablePurge"; success otherwise.
Status job_policy_check(const MachinePolicy& policy, const PasswordChoice& password, bool verify, bool purge);

// A job's record while it writes its output. The journal comes first, so that a process that dies
// after the pending record is written leaves what the next start needs to settle it. A record
// the job cannot settle itself keeps its journal for start-up recovery; otherwise the journal goes
// with the hold.
class JobRecord {
public:
    // Writes this process's journal for the record, then the pending record and its `event` in one
    // transaction. On failure nothing is left behind.
    static Result<JobRecord> begin(Ledger& ledger, const PendingRecord& record, RecordFormat format, EventKind event);

    const Uuid& id() const { return id_; }
    JournalGuard& journal() { return journal_; }

    // The output could not be made: the record is marked failed, or keeps its journal when it
    // cannot be.
    void fail();

    // The output is in place and `recorded` is how recording it went: on success the journal goes;
    // on failure it stays, so that the next start completes the record, and the error is returned.
    Status complete(Status recorded);

private:
    JobRecord(Ledger& ledger, const Uuid& id, JournalGuard journal)
        : ledger_(&ledger), id_(id), journal_(std::move(journal)) {}

    Ledger* ledger_;
    Uuid id_;
    JournalGuard journal_;
};

} // namespace kesra
