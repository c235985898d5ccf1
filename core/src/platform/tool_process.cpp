// Starting a checked tool from its open file. The child between fork and exec runs only
// async-signal-safe calls: everything it needs is prepared before the fork.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kesra/tools.hpp"
#include "util/fd.hpp"

extern char** environ;

namespace kesra {

namespace {

// Puts `from` at `to` in the child; a descriptor already in place only loses its close-on-exec.
bool place_fd(int from, int to) {
    if (from == to) {
        const int flags = ::fcntl(to, F_GETFD);
        return flags >= 0 && ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(from, to) == to;
}

[[noreturn]] void child_fail(int report_fd) {
    const int err = errno;
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

} // namespace

Result<pid_t> tool_spawn(const CheckedTool& tool, const ToolLaunch& launch) {
    auto start_error = [&](int err) {
        return CoreError::external_tool(
            fmt::format("cannot start {}: {}", tool.path().string(), IoError::from_errno(err).text()));
    };

    const std::string program = tool.path().string();
    std::vector<char*> argv;
    argv.reserve(launch.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : launch.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    util::UniqueFd null_fd;
    if (launch.stdin_fd < 0 || launch.stdout_fd < 0 || launch.stderr_fd < 0) {
        null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_fd)
            return start_error(errno);
    }
    const int in = launch.stdin_fd >= 0 ? launch.stdin_fd : null_fd.get();
    const int out = launch.stdout_fd >= 0 ? launch.stdout_fd : null_fd.get();
    const int err = launch.stderr_fd >= 0 ? launch.stderr_fd : null_fd.get();
    const char* cwd = launch.working_dir.empty() ? nullptr : launch.working_dir.c_str();

    // The child reports a failed start through this pipe; exec closes it, so no bytes mean started.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return start_error(errno);
    util::UniqueFd report_read(report[0]);
    util::UniqueFd report_write(report[1]);

    sigset_t empty_mask;
    sigemptyset(&empty_mask);

    const pid_t pid = ::fork();
    if (pid < 0)
        return start_error(errno);
    if (pid == 0) {
        const int report_fd = report_write.get();
        if (::setpgid(0, 0) != 0)
            child_fail(report_fd);
        ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!place_fd(in, STDIN_FILENO) || !place_fd(out, STDOUT_FILENO) || !place_fd(err, STDERR_FILENO))
            child_fail(report_fd);
        if (cwd && ::chdir(cwd) != 0)
            child_fail(report_fd);
        ::fexecve(tool.fd(), argv.data(), environ);
        child_fail(report_fd);
    }

    // Also from this side, so the group exists before the caller signals it.
    ::setpgid(pid, pid);
    report_write.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return start_error(child_errno);
    }
    return pid;
}

} // namespace kesra
