// What the window's batch jobs (one archive per item, several PDFs) run with, and their worker
// around the items' own step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/batch_items.hpp"
#include "jobs/job_events.hpp"
#include "jobs/registry.hpp"
#include "jobs/worker.hpp"
#include "kesra/secret.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"

namespace kesra::app {

// The items, the request each is resolved from, and the password and settings as they were at the
// start.
template <class Request> struct BatchJob {
    LedgerHandle ledger;
    std::vector<std::filesystem::path> items;
    Request request;
    std::optional<SecretString> password; // the typed or stored one the mode takes
    Settings settings;
    std::optional<std::filesystem::path> open_folder; // shown once an item succeeded
};

// The items one after another (run_batch_items), each through `step(item, password, silent)` with
// the silent reporter; then the password goes and the folder is shown once an item succeeded. The
// batch's outcome (batch_outcome_to_json).
template <class Request, class Step>
JobOutcome run_batch_job(BatchJob<Request>& job, JobReporter& progress, const JobContext& context, Step step) {
    SilentReporter silent;
    const SecretString* password = job.password ? &*job.password : nullptr;
    const auto outcome =
        run_batch_items(job.items, progress, *context.control, job.ledger->ledger,
                        [&](const std::filesystem::path& item) { return step(item, password, silent); });
    job.password.reset();
    job_open_output_folder(job.open_folder, outcome.succeeded > 0);
    return batch_outcome_to_json(outcome);
}

// A job's body that hands the job to its worker.
template <class Request>
JobBody batch_job_body(BatchJob<Request> job,
                       JobOutcome (*worker)(BatchJob<Request> job, JobReporter& progress, const JobContext& context)) {
    return [job = std::move(job), worker](JobEvents& events, const JobContext& context) mutable {
        return worker(std::move(job), events, context);
    };
}

// The paths as a restart shows them: invalid UTF-8 replaced.
inline std::vector<std::string> display_paths(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths)
        out.push_back(utf8_lossy(p.native()));
    return out;
}

} // namespace kesra::app
