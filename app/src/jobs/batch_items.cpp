/*
 * Runs a batch on the calling thread and sorts each step's result into success, item error or
 * cancellation, then turns the collected outcome into JSON. While the loop runs, BatchBackupScope
 * holds back the automatic snapshots, and its destructor settles them on every way out, including
 * an exception.
 */
#include "jobs/batch_items.hpp"

#include "kesra/pdf_issue.hpp"
#include "kesra/utf8.hpp"

namespace kesra::app {
namespace {

// Restores the thread's backup mode however the batch ends, taking the one snapshot it owes.
class BatchBackupScope {
public:
    // Keeps the mode that was found at the start, because the destructor has to hand it back to
    // auto_backup_batch_end.
    explicit BatchBackupScope(Ledger& ledger) : ledger_(ledger), found_(auto_backup_batch_begin()) {}
    ~BatchBackupScope() { auto_backup_batch_end(ledger_, found_); }
    // A copy would end the same batch twice.
    BatchBackupScope(const BatchBackupScope&) = delete;
    BatchBackupScope& operator=(const BatchBackupScope&) = delete;

private:
    Ledger& ledger_;
    AutoBackupMode found_;
};

} // namespace

OrderedJson batch_outcome_to_json(const BatchOutcome& outcome) {
    OrderedJson items = OrderedJson::array();
    for (const auto& item : outcome.items) {
        OrderedJson row = OrderedJson::object();
        row["input"] = item.input;
        // Missing values become null, so each row has the same three keys.
        row["outcome"] = item.outcome ? *item.outcome : OrderedJson(nullptr);
        // An item's error tells its code, its message and a refused PDF's reason.
        row["error"] = item.error ? error_dto_json(ErrorDto{.code = item.error->code,
                                                            .message = item.error->message,
                                                            .pdf_reason = item.error->pdf_reason})
                                  : OrderedJson(nullptr);
        items.push_back(std::move(row));
    }
    OrderedJson out = OrderedJson::object();
    // After a cancel the counts need not add up: five items with two successes, one error and a
    // cancel in the fourth give total 5, succeeded 2, failed 1 and three rows.
    out["total"] = outcome.total;
    out["succeeded"] = outcome.succeeded;
    out["failed"] = outcome.failed;
    out["cancelled"] = outcome.cancelled;
    out["items"] = std::move(items);
    return out;
}

std::string batch_item_name(const std::filesystem::path& path) {
    const auto name = path.filename();
    // A path ending in a slash has an empty last component.
    if (name.empty() || name == "." || name == "..")
        return {};
    return utf8_lossy(name.native());
}

BatchOutcome run_batch_items(std::span<const std::filesystem::path> items, JobReporter& progress,
                             const JobControl& control, Ledger& ledger, const BatchStep& one) {
    BatchOutcome outcome;
    outcome.total = items.size();
    // Declared before the loop, so it is still in place when the last item ends.
    const BatchBackupScope batch(ledger);
    progress.set_phase(JobPhase::compress);
    progress.set_total(items.size());
    for (const auto& item : items) {
        if (control.cancelled) {
            outcome.cancelled = true;
            break;
        }
        progress.set_current(batch_item_name(item));
        auto result = one(item);
        // Checked before the result is recorded, so a cancelled item counts neither as failed nor
        // as a progress step.
        if (!result.ok() && result.error().code() == ErrorCode::Cancelled) {
            outcome.cancelled = true;
            break;
        }
        BatchItem done{.input = utf8_lossy(item.native()), .outcome = std::nullopt, .error = std::nullopt};
        if (result.ok()) {
            ++outcome.succeeded;
            done.outcome = std::move(*result);
        } else {
            ++outcome.failed;
            done.error = error_dto_from_core(std::move(result).error());
        }
        outcome.items.push_back(std::move(done));
        // Failed items advance the progress too, so an uncancelled batch reaches its total.
        progress.advance(1);
    }
    return outcome;
}

} // namespace kesra::app
