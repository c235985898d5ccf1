// The standard descriptors a program may start without: each closed one is our own /dev/null
// before anything else opens a file, and is remembered as closed.
#include "kesra/standard_fds.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs `closing` closed, then standard_fds_open, in a child; its exit status says what held.
int child_status(const std::vector<int>& closing, const fs::path& scratch) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const int fd : closing)
            ::close(fd);
        kesra::standard_fds_open();
        int failed = 0;
        for (int fd = 0; fd <= 2; ++fd) {
            const bool was_closed = std::find(closing.begin(), closing.end(), fd) != closing.end();
            std::error_code ec;
            const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            if (ec || kesra::standard_fd_was_closed(fd) != was_closed || (was_closed && target != "/dev/null"))
                failed |= 1 << fd;
        }
        // A file opened now never takes a standard stream's number.
        const int file = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file <= 2)
            failed |= 8;
        if (kesra::standard_fd_was_closed(3) || kesra::standard_fd_was_closed(-1))
            failed |= 16;
        ::_exit(failed);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(StandardFds, ClosedOnesBecomeDevNullAndAreRemembered) {
    kesra::test::TempDir tmp;
    for (const std::vector<int>& closing : std::vector<std::vector<int>>{{}, {0}, {1}, {2}, {0, 1, 2}, {1, 2}}) {
        std::string named;
        for (const int fd : closing)
            named += std::to_string(fd) + " ";
        EXPECT_EQ(child_status(closing, tmp / "file"), 0) << "closed: " << named;
    }
}

} // namespace
