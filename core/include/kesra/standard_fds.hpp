// Descriptors 0, 1 and 2 as the program found them: both programs fill the closed ones with
// /dev/null first thing, so that no file they open later takes a standard stream's number, and
// remember which were closed, so that nothing meant for a closed stream lands in that /dev/null
// unnoticed.
#pragma once

namespace kesra {

// Opens /dev/null onto each of 0, 1 and 2 that is closed. Ends the process with 70 when it cannot:
// any file opened later could take the number.
void standard_fds_open() noexcept;

// Whether `fd` (0, 1 or 2) was closed when standard_fds_open ran.
bool standard_fd_was_closed(int fd) noexcept;

} // namespace kesra
