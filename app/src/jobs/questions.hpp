// The questions of running jobs (go on past the entry limit? what to do with an existing file?):
// where a question is shown, the wait of the asking worker, and the answers of the job_confirm and
// job_conflict commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/registry.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"
#include "state/notice_map.hpp"

namespace kesra::app {

// How long the asker waits before it looks at the cancel flag again.
inline constexpr std::chrono::milliseconds kQuestionTurn{250};

// ---- Routing ----

// True when the question still needs a window: no main window, and no open window shows the job.
bool confirm_in_main(JobSystem& jobs, const Uuid& id);
// Hands the job to the quick window's panel: owner "quick", its notice taken, the window brought
// up (the state's bring_up_window hook) and sent "panel://take".
void confirm_in_quick(AppState& state, const Uuid& id);

// ---- Asking (JobEvents) ----

bool ask_confirm_many(AppState& state, const Uuid& id, const JobControl& control, std::uint64_t count, bool exact);
ConflictAnswer ask_conflict(AppState& state, const Uuid& id, const JobControl& control, std::string_view name);

// ---- Answering ----

// Sends the answer when the job waits for one; nothing otherwise.
void job_confirm_answer(AppState& state, const Uuid& id, bool proceed);
void job_conflict_answer(AppState& state, const Uuid& id, ConflictAnswer answer);

} // namespace kesra::app
