// Desktop notices for the jobs no window shows (started in the background or handed back by the
// jobs panel): one per job, from its end as the job system tells it, and the automatic copy of a
// new archive's or PDF's password with timed clearing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "jobs/worker.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// The notice of a job's end, when the notice map holds the job; its entry is taken either way.
void job_end_notice(const JobEnd& end);

// An extraction that stopped for a password goes to a window instead of a notice; set by the
// program, which knows its windows.
extern void (*job_notice_ask_password)(const std::string& archive_path);

// Makes job_end_notice the job system's end listener for the life of the program.
void job_notices_listen();

} // namespace kesra::app
