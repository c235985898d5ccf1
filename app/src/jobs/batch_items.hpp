// What the batch jobs (one archive per item, several PDFs) share: the items run one after another
// with one progress step each, the stop before an item once the job is cancelled, the one
// automatic ledger snapshot after the last item, and the outcome with one result per finished item.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jobs/payloads.hpp"
#include "kesra/auto_backup.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "kesra/result.hpp"
#include "state/app_state.hpp"
#include "state/error_dto.hpp"

namespace kesra::app {

// One finished item: its outcome object, or its error.
struct BatchItem {
    std::string input;
    std::optional<OrderedJson> outcome;
    std::optional<ErrorDto> error;
};

struct BatchOutcome {
    std::size_t total = 0; // every item, also those the batch never came to
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    bool cancelled = false;
    std::vector<BatchItem> items;
};

// {"total", "succeeded", "failed", "cancelled", "items": [{"input", "outcome", "error"}]}; the
// error {"code", "message"}, with "pdf_reason" only for a refused PDF, or null.
OrderedJson batch_outcome_to_json(const BatchOutcome& outcome);

// The last component as text (invalid UTF-8 replaced), empty when it is not a plain name.
std::string batch_item_name(const std::filesystem::path& path);

// Runs `one` for each item in order: progress in phase compress with the items' count as total,
// the item's name as current and one step per finished item. A set cancel flag before an item, or
// CANCELLED from one, ends the batch (that item gets no result); any other error is the item's.
// The snapshots of the items are deferred to one after the batch (or left to an enclosing batch),
// however it ends.
using BatchStep = std::function<Result<OrderedJson>(const std::filesystem::path& item)>;
BatchOutcome run_batch_items(std::span<const std::filesystem::path> items, JobReporter& progress,
                             const JobControl& control, Ledger& ledger, const BatchStep& one);

} // namespace kesra::app
