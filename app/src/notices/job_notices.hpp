// Desktop notices for the jobs no window shows (started in the background or handed back by the
// jobs panel): one per job, from its end as the job system tells it, and the automatic copy of a
// new archive's or PDF's password with timed clearing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "jobs/worker.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// What the notices tell the layers above them, given by the program at set-up inside AppState.
struct NoticeHooks {
    // An extraction that stopped for a password goes to a window instead of a notice.
    std::function<void(AppState& state, const std::string& archive_path)> ask_password;
};

// The notice of a job's end, when the notice map holds the job; its entry is taken either way. The
// program makes it the job system's job_ended hook.
void job_end_notice(AppState& state, const JobEnd& end);

} // namespace kesra::app
