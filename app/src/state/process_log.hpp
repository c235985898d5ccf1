// The desktop program's process log, logs/process.log in the data folder: one line per life-cycle
// event ("start", "forwarded", "exit-requested", ...), kept to one older file, process.log.1.
// Writing it never fails towards the caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesra::app {

// A file larger than this is moved to process.log.1 before the next line.
inline constexpr std::uintmax_t kProcessLogRotateAbove = 262144;

// Appends "{millis} pid={pid} {event} {detail}" to the log of the resolved data folder.
void append_process_log(std::string_view event, std::string_view detail);

// The same into the logs folder of a given data folder.
void append_process_log_in(const std::filesystem::path& data_folder, std::string_view event, std::string_view detail);

// One line with its line feed. Control characters and the backslash of the detail are escaped
// ("\n", "\x1b", "\\"), so that an argument cannot forge lines of its own.
std::string process_log_line(std::int64_t millis, pid_t pid, std::string_view event, std::string_view detail);

// Milliseconds since the epoch; 0 before 1970.
std::int64_t process_log_millis();

} // namespace kesra::app
