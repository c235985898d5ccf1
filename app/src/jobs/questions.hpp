// The questions of running jobs (go on past the entry limit? what to do with an existing file?):
// where a question is shown, the wait of the asking worker, and the answers of the job_confirm and
// job_conflict commands. Also the notice map: the jobs whose end no window shows and a desktop
// notice announces, with the count of those not yet announced that keeps the program alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/job_reporter.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// How long the asker waits before it looks at the cancel flag again.
inline constexpr std::chrono::milliseconds kQuestionTurn{250};

// ---- The notice map ----

struct JobNotice {
    std::string path; // the job's first input, possibly empty
    std::string kind;
};

// Entries of the notice map not yet taken.
std::atomic<std::size_t>& pending_notice_count();
// Puts the entry under the id, raising the count for a new entry; the replaced entry, if any.
std::optional<JobNotice> job_notice_insert(const Uuid& id, JobNotice notice);
// Inserts only when the id has no entry; true when it did (and raised the count).
bool job_notice_insert_new(const Uuid& id, JobNotice notice);
// Takes the entry out, lowering the count when there was one.
std::optional<JobNotice> job_notice_take(const Uuid& id);

// ---- Routing ----

// True when the question still needs a window: no main window, and no open window shows the job.
bool confirm_in_main(const Uuid& id);
// Hands the job to the quick window's panel: owner "quick", its notice taken, the window brought
// up and sent "panel://take".
void confirm_in_quick(const Uuid& id);

// ---- Asking (JobEvents) ----

bool ask_confirm_many(const Uuid& id, const JobControl& control, std::uint64_t count, bool exact);
ConflictAnswer ask_conflict(const Uuid& id, const JobControl& control, std::string_view name);

// ---- Answering ----

// Sends the answer when the job waits for one; nothing otherwise.
void job_confirm_answer(AppState& state, const Uuid& id, bool proceed);
void job_conflict_answer(AppState& state, const Uuid& id, ConflictAnswer answer);

} // namespace kesra::app
