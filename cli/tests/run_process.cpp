/*
 * Starts a program with its three standard streams on pipes and collects its output and exit
 * status. `start_process` forks, applies the options in the child and hands the parent's pipe ends
 * to the caller. One of the two finishing functions then takes them over: `finish_process` feeds
 * input and reads until both outputs end, while `finish_within` gives no input and kills the child
 * at a time limit. Either one closes the pipes and reaps the child, so a started process must be
 * finished exactly once.
 */
#include "run_process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kesra::test {

StartedProcess start_process(const std::string& program, const std::vector<std::string>& args,
                             const ProcessOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copies: holding the write end of its own input, it would never
        // see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // The files replace pipes already in place, so the caller then reads an immediate end of
        // output. A failed setup exits with 126 and a failed exec with 127; `_exit` skips the exit
        // handlers and buffers copied from the parent.
        if (!options.out_file.empty()) {
            const int file = open(options.out_file.c_str(), O_WRONLY);
            if (file < 0 || dup2(file, 1) < 0)
                _exit(126);
            close(file);
        }
        if (!options.in_file.empty()) {
            const int file = open(options.in_file.c_str(), O_RDONLY);
            if (file < 0 || dup2(file, 0) < 0)
                _exit(126);
            close(file);
        }
        // With the read end closed, nobody can read this pipe, and the program's writes to
        // standard output fail.
        if (options.out_unread) {
            int unread[2];
            if (pipe(unread) != 0 || dup2(unread[1], 1) < 0)
                _exit(126);
            close(unread[0]);
            close(unread[1]);
        }
        // Comes after the redirections, so a descriptor listed here ends up closed even if a file
        // was set for it.
        for (int fd : options.closed)
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        for (const auto& kv : options.extra_env)
            putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Without this the parent would itself hold the outputs open and wait for their end forever.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

ProcessResult finish_process(StartedProcess started, const std::string& input) {
    // A child that exits without reading its input must cause a failed write here, not end the
    // test program.
    signal(SIGPIPE, SIG_IGN);
    int in = started.in;
    std::size_t written = 0;
    if (input.empty()) {
        close(in);
        in = -1;
    }
    ProcessResult r;
    pollfd fds[3] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}, {in, POLLOUT, 0}};
    int open_reads = 2;
    while (open_reads > 0) {
        const nfds_t n = in >= 0 ? 3 : 2;
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Both outputs are watched together, so a child blocked on one full pipe is not left
        // waiting while the other is read.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_reads;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = write(in, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<std::size_t>(put);
            // A failed write only ends the input; the outputs are still read to their end.
            if (put <= 0 || written == input.size()) {
                close(in);
                in = -1;
                fds[2].fd = -1;
            }
        }
    }
    if (in >= 0)
        close(in);
    int status = 0;
    struct rusage usage {};
    // `wait4` also reports the peak memory of this one child, which Linux gives in KiB.
    while (wait4(started.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.max_rss_kib = usage.ru_maxrss;
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

// Output is read only after the child has exited, so it has to fit into the pipes; a child blocked
// on a full one runs into the limit. An empty result means it was killed.
std::optional<ProcessResult> finish_within(StartedProcess started, std::chrono::milliseconds limit) {
    if (started.in >= 0)
        close(started.in);
    started.in = -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(started.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        usleep(5000);
    if (done == 0) {
        kill(started.pid, SIGKILL);
        // Reaps the killed child so that no zombie remains.
        waitpid(started.pid, &status, 0);
        close(started.out);
        close(started.err);
        return std::nullopt;
    }
    ProcessResult r;
    for (const int fd : {started.out, started.err}) {
        char buf[4096];
        ssize_t got;
        while ((got = read(fd, buf, sizeof buf)) > 0)
            (fd == started.out ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
        close(fd);
    }
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                          const std::vector<std::string>& extra_env) {
    ProcessOptions options;
    options.extra_env = extra_env;
    return finish_process(start_process(program, args, options), input);
}

} // namespace kesra::test
