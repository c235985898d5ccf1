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
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// Set-up: reads the file, keeps its records as interrupted work and counts them.
void queued_work_take_over(AppState& state);

// Counts the records still waiting for a ledger; called whenever a ledger is installed.
void interrupted_record_pending(AppState& state);

// A kind's starter as the restart calls it: true when the job was accepted. Options that cannot be
// read and refusals both answer false.
using ReplayStarter = bool (*)(AppState& state, const Uuid& id, const Replay& replay);
// Sets the starter of one replay kind ("compress", "compress_each", "extract", "pdf_protect",
// "pdf_unprotect"); a kind without one starts nothing.
void replay_starter_set(std::string_view kind, ReplayStarter starter);

// Starts each record of the list of interrupted work that has a starter, with a new id; the number
// of jobs started. Those records leave the list whatever they gave; a record whose kind has no
// starter stays in it (and in the file while it is not counted).
std::size_t replay_start(AppState& state);

// The list as it is now, for tests.
std::vector<Waiting> interrupted_work_copy();

} // namespace kesra::app
