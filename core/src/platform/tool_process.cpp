// Starting a checked tool from its open file. The child between fork and exec runs only
// async-signal-safe calls: everything it needs is prepared before the fork.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// The write rights Landlock knows by ABI version: making, changing and removing anything. Reading
// and running stay free, so the tool reaches its libraries and the archive wherever they are.
constexpr std::uint64_t kWriteRightsV1 = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                         LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                         LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                         LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr std::uint64_t kRefer = 1ULL << 13;    // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14; // ABI 3

long landlock_abi() {
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

bool add_beneath(int ruleset, const char* path, std::uint64_t rights, int open_flags) {
    util::UniqueFd at(::open(path, O_PATH | O_CLOEXEC | open_flags));
    if (!at)
        return false;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights;
    beneath.parent_fd = at.get();
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
}

// A ruleset that lets writes happen below `folder` and to /dev/null only, left invalid when the
// kernel has no Landlock; 0 or the system error. The child enforces it on itself before exec.
int write_confinement(const std::filesystem::path& folder, util::UniqueFd& ruleset) {
    const long abi = landlock_abi();
    if (abi < 1)
        return 0;
    std::uint64_t rights = kWriteRightsV1;
    if (abi >= 2)
        rights |= kRefer;
    if (abi >= 3)
        rights |= kTruncate;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = rights;
    ruleset.reset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (!ruleset)
        return errno;
    const std::uint64_t file_rights = LANDLOCK_ACCESS_FS_WRITE_FILE | (abi >= 3 ? kTruncate : 0);
    if (!add_beneath(ruleset.get(), folder.c_str(), rights, O_DIRECTORY) ||
        !add_beneath(ruleset.get(), "/dev/null", file_rights, 0))
        return errno;
    return 0;
}

[[noreturn]] void child_fail(int report_fd) {
    const int err = errno;
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

} // namespace

bool tool_write_confinement_supported() {
    return landlock_abi() >= 1;
}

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
    util::UniqueFd ruleset;
    if (!launch.write_only_below.empty()) {
        if (const int e = write_confinement(launch.write_only_below, ruleset); e != 0)
            return start_error(e);
    }
    const int ruleset_fd = ruleset.get();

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
        ::signal(SIGXFSZ, SIG_DFL);
        if (!place_fd(in, STDIN_FILENO) || !place_fd(out, STDOUT_FILENO) || !place_fd(err, STDERR_FILENO))
            child_fail(report_fd);
        if (cwd && ::chdir(cwd) != 0)
            child_fail(report_fd);
        if (ruleset_fd >= 0 && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                ::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) != 0))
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
