/*
 * Checks a job's choices against the machine policy and ties a job's ledger record to its journal.
 * A JobRecord is begun with both in place and then ends through either its failure or its
 * completion path, which decide what becomes of the journal.
 */
#include "kesra/job_steps.hpp"

#include <utility>
#include <variant>

#include "kesra/error.hpp"

namespace kesra {

namespace {

// The rule's name, or nullptr.
const char* policy_refusal(const MachinePolicy& policy, const PasswordChoice& password, bool verify, bool purge) {
    // The first broken rule is the one reported, with the password rules ahead of verify and
    // purge. An unset minimum length restricts nothing.
    if (const auto* generate = std::get_if<GeneratePassword>(&password)) {
        if (policy.password_mode == PasswordMode::manual)
            return "PasswordMode";
        if (policy.min_password_length && generate->options.length < *policy.min_password_length)
            return "MinPasswordLength";
    } else if (std::holds_alternative<ManualPassword>(password)) {
        if (policy.password_mode == PasswordMode::random)
            return "PasswordMode";
    } else {
        if (policy.disallow_no_password)
            return "DisallowNoPassword";
        // With no password, either required mode is a refusal, as neither can be met.
        if (policy.password_mode)
            return "PasswordMode";
    }
    if (policy.always_verify && !verify)
        return "AlwaysVerify";
    if (policy.disable_purge && purge)
        return "DisablePurge";
    return nullptr;
}

} // namespace

Status job_policy_check(const MachinePolicy& policy, const PasswordChoice& password, bool verify, bool purge) {
    if (const char* rule = policy_refusal(policy, password, verify, purge))
        return CoreError::policy_denied(rule);
    return ok_status();
}

// The journal is begun before the pending record is created, so the record never exists without
// one.
Result<JobRecord> JobRecord::begin(Ledger& ledger, const PendingRecord& record, RecordFormat format, EventKind event) {
    JournalGuard journal = journal_begin_for_process(ledger.dir(), record.id, format);
    KESRA_TRY(ledger_create_pending_record(ledger, record, event));
    return JobRecord(ledger, record.id, std::move(journal));
}

// The journal is kept only if the ledger could not note the failure.
void JobRecord::fail() {
    if (!ledger_fail_record_tx(*ledger_, id_).ok())
        journal_guard_keep(std::move(journal_));
}

// Takes the outcome of the caller's own ledger write. Both branches move journal_ away, so call it
// once.
Status JobRecord::complete(Status recorded) {
    if (!recorded.ok()) {
        journal_guard_keep(std::move(journal_));
        return recorded;
    }
    journal_guard_drop(std::move(journal_));
    return ok_status();
}

} // namespace kesra
