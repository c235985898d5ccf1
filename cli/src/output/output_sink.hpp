// Where printed results and reports go: standard output and standard error as file
// descriptors, written directly so that no library buffer keeps a copy of a printed secret.
// Tests point them at files of their own.
#pragma once

#include <string_view>

namespace kesra::cli {

struct OutputFds {
    int out = 1;
    int err = 2;
};

// The current targets, and a swap that returns the previous ones.
OutputFds output_fds();
OutputFds set_output_fds(OutputFds fds);

// Ignores SIGPIPE and SIGXFSZ for the whole run: a closed pipe or a file-size limit then fails the
// write that met it (EPIPE, EFBIG), and the command reports and cleans up as after any failed
// write, instead of the program dying silently. The tools it starts get both back.
void write_signals_ignored() noexcept;

// Writes all of the text; a failed write (a closed pipe) drops the rest, so nothing is printed twice.
// Gives the errno of the write that failed, or 0.
int write_all(int fd, std::string_view text) noexcept;
void write_out(std::string_view text) noexcept;
void write_err(std::string_view text) noexcept;

// The errno of the first write to standard output that failed, or 0.
int output_write_error() noexcept;

} // namespace kesra::cli
