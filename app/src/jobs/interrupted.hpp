// The work an earlier run left waiting: set-up takes over work/queue.json, counts its records as
// "not run" in the ledger's interrupted-work notice and keeps them as the list of interrupted work
// until the user runs them again (queue_rerun), each through its kind's starter.
//
// The file goes only after the count is committed. While no ledger is open the records stay in
// the file (the queue writer keeps them after the waiting jobs) and are counted once, when a ledger
// is installed; a run that ends first leaves them for the next start.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "jobs/queue_file.hpp"
#include "jobs/registry.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// Set-up: reads the file, keeps its records as interrupted work and counts them.
void queued_work_take_over(AppState& state);

// Counts the records still waiting for a ledger; called whenever a ledger is installed.
void interrupted_record_pending(AppState& state);

// A kind's starter as the restart calls it: nothing when the job was accepted, else why not (options
// that cannot be read, or the starter's refusal).
using ReplayStarter = std::optional<ErrorDto> (*)(AppState& state, const Uuid& id, const Replay& replay);

// Options kept in the queue file that no longer read as options.
ErrorDto replay_options_unreadable();

// What a restart did: the jobs started and the records that did not start, with why.
struct ReplayOutcome {
    std::size_t started = 0;
    std::vector<std::pair<Waiting, ErrorDto>> failed;
};
// {"started": n, "failed": [{"kind", "path", "code", "message"}, ...]}, the answer of queue_rerun.
std::string replay_outcome_json(const ReplayOutcome& outcome);
// Starts each record of the list of interrupted work whose kind has a starter among the state's
// job hooks, with a new id. A record
// that started leaves the list; one whose start failed stays in it and in the queue file, for a
// later try or the next start, and the failures are told in a desktop notice. A record whose kind
// has no starter stays as well (and in the file while it is not counted).
ReplayOutcome replay_start(AppState& state);

// The list as it is now, for tests.
std::vector<Waiting> interrupted_work_copy(JobSystem& jobs);

} // namespace kesra::app
