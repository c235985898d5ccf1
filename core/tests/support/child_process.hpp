// Child processes of the tests: started with an environment of their own and a log, stopped and
// reaped by their pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kesra::test {

// Forks and runs argv with exactly the environment given, in `cwd` when set; the child dies with the
// test process. stdin_fd/stdout_fd of -1 leave its stdin on /dev/null and its stdout in `log`.
inline pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::filesystem::path& log, int stdin_fd = -1, int stdout_fd = -1,
                         const std::optional<std::filesystem::path>& cwd = std::nullopt, int keep_fd = -1) {
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string log_path = log.string();
    const std::string dir = cwd ? cwd->string() : std::string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls from here on: the test process may run threads.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(126);
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(stdin_fd >= 0 ? stdin_fd : null_fd, 0);
    ::dup2(stdout_fd >= 0 ? stdout_fd : log_fd, 1);
    ::dup2(log_fd, 2);
    if (keep_fd >= 0)
        ::fcntl(keep_fd, F_SETFD, 0);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0)
        ::_exit(125);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
}

// SIGTERM, then reaped.
inline void stop_child(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// The exit status of a child within the time, or nullopt when it still runs.
inline std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kesra::test
