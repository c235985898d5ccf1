// The --log writer: one JSON line per printed result and per error report, appended to the
// file named on the command line. A line never holds a "password" member, at any depth.
#pragma once

#include <filesystem>

#include "kesra/ledger_own_files.hpp"
#include "kesra/result.hpp"
#include "output/json.hpp"

namespace kesra::cli {

// The program version every line carries.
inline constexpr std::string_view kLogVersion = "0.1.0";

// Opens the file for appending (created 0666 under the umask when missing; an existing file keeps
// its mode) and installs it, with the current time as the run's "started_at", as the process-wide
// log target. An earlier target is closed. The open never waits (a FIFO without a reader) and
// takes only a regular file; IO_ERROR naming the path otherwise. One of the data directory's own
// files is refused (`own`'s INVALID_ARGUMENT) before and after the open.
Status log_open(const std::filesystem::path& path, const OwnFiles& own);

// Drops the log target; lines are then written nowhere.
void log_close();

// Appends one line for the object: a copy without passwords, with "started_at", "logged_at" and
// "version" set. Does nothing without a target; the first write that fails is a warning on
// standard error, and the run goes on.
void log_append_result(const Json& value) noexcept;

} // namespace kesra::cli
