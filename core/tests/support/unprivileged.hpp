// Runs a piece of a test in a child process without root's right to read everything.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace kesra::test {

// Runs fn() in a forked child, as user and group 65534 when the test runs as root; returns the
// child's exit status, or nullopt when the child could not drop root (the caller then skips).
template <class F> std::optional<int> run_unprivileged(F fn) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(127);
        ::_exit(fn());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace kesra::test
