// A forked child that runs a piece of a test, tells the parent one line through a pipe and then
// waits to be killed, as a job that dies mid-way. The child never returns into the test runner; a
// body whose locals must outlive its last line (a job's journal guard) calls wait_to_be_killed.
// Fork before anything starts threads (GLib, a keyring): the child holds only the forking thread.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kesra::test {

// In the child: waits for the parent's SIGKILL, with everything the body holds still alive.
[[noreturn]] inline void wait_to_be_killed() {
    for (;;)
        ::pause();
}

class ForkedChild {
public:
    // `body(fd)` runs in the child; it may write lines to fd with send_line and end with _exit.
    template <class Body> explicit ForkedChild(Body body) {
        int fds[2];
        if (::pipe(fds) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ < 0)
            std::abort();
        if (pid_ == 0) {
            ::close(fds[0]);
            body(fds[1]);
            wait_to_be_killed();
        }
        ::close(fds[1]);
        read_fd_ = fds[0];
    }
    ~ForkedChild() {
        kill_and_reap();
        ::close(read_fd_);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return pid_; }

    // The next line the child sent; empty when it died first.
    std::string line() const {
        std::string out;
        char c;
        while (::read(read_fd_, &c, 1) == 1 && c != '\n')
            out.push_back(c);
        return out;
    }

    // SIGKILL, then reaped, so that the id no longer names a process.
    void kill_and_reap() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        reap();
    }

    // SIGKILL, and waits until the child has ended; it stays a zombie (its id still taken) until reap.
    void kill_and_wait_zombie() const {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }

    void reap() {
        if (pid_ <= 0)
            return;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
};

// In the child: at most `bytes` more address space than it has now, so that an allocation the
// size of a file it should not read fails.
inline void limit_address_space_growth(std::size_t bytes) {
    std::size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + bytes;
    const rlimit r{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &r) != 0)
        ::_exit(4);
}

// In the parent: all the child wrote to the pipe's read end `fd`, up to its end; `fd` is closed.
inline std::string read_to_end(int fd) {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return all;
}

// In the child: one line to the parent; a failed write ends the child.
inline void send_line(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ::_exit(3);
}

} // namespace kesra::test
