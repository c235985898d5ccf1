// Desktop notices for the jobs no window shows (started in the background or handed back by the
// jobs panel): one per job, from its "job://done" or "job://error", and the automatic copy of a new
// archive's or PDF's password with timed clearing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// The listeners of "job://error" and "job://done", over the events' JSON text.
void job_error_notice(std::string_view payload);
void job_done_notice(std::string_view payload);

// An extraction that stopped for a password goes to a window instead of a notice; set by the
// program, which knows its windows.
extern void (*job_notice_ask_password)(const std::string& archive_path);

// Registers both with the shell for the life of the program.
void job_notices_listen();

// Copies the record's password with timed clearing; the delay in seconds, or the error.
Result<std::uint32_t> copy_record_password(AppState& state, const Uuid& record_id);

} // namespace kesra::app
