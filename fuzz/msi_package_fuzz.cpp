// libFuzzer target: an installer package read from arbitrary bytes through the package reader,
// which runs libmsi in a process of its own that sees the bytes through a file (it keeps no
// descriptor of ours): the layout's tables, then every embedded cabinet opened and its members
// read. Any outcome but an error value or the content is a bug; the reader's crashes are outcomes.
// The layout walk itself has its own, faster target (msi_layout_fuzz).
//
// The readers are forked by a small server started before libFuzzer allocates anything: forked
// from the fuzzer itself, each would copy the page tables of its corpus and the sanitizer's
// memory, which took four fifths of every run.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/extract/msi_layout.hpp"
#include "archive/msi/package.hpp"
#include "msi_cabinets.hpp"

namespace {

using namespace kesra;

// Longer than any package of the corpus takes; a reader still running then is stuck in libmsi.
constexpr unsigned kReaderSeconds = 30;

std::string& package_path() {
    static std::string path = "/tmp/msi_package_fuzz." + std::to_string(::getpid()) + ".msi";
    return path;
}

// The fuzzer's end of the server's socket; -1 when the server could not start.
int g_server = -1;

// One byte with room for one descriptor beside it.
struct FdMessage {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr msg{};
    FdMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

bool send_fd(int sock, int fd) {
    FdMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(sock, &m.msg, MSG_NOSIGNAL) == 1;
}

int recv_fd(int sock) {
    FdMessage m;
    if (::recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    const cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// The server: for each byte asked, a reader forked over the package file, its socket handed back.
// Readers end when their socket closes, or at the alarm; nobody waits for them.
[[noreturn]] void serve(int sock) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGCHLD, SIG_IGN);
    const std::string path = package_path();
    for (;;) {
        char byte = 0;
        if (::read(sock, &byte, 1) != 1)
            ::_exit(0);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            ::_exit(1);
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::signal(SIGCHLD, SIG_DFL);
            ::alarm(kReaderSeconds);
            if (::dup2(pair[1], 3) < 0)
                ::_exit(0);
            ::close_range(4, ~0u, 0);
            msi::serve_package(3, path.c_str());
        }
        ::close(pair[1]);
        const bool sent = pid > 0 && send_fd(sock, pair[0]);
        ::close(pair[0]);
        if (!sent)
            ::_exit(1);
    }
}

// Before main, so before libFuzzer reads its corpus.
__attribute__((constructor)) void start_server() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    (void)package_path();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        serve(pair[1]);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return;
    }
    g_server = pair[0];
    std::atexit([] { ::unlink(package_path().c_str()); });
}

// A package read by a reader the server forked, or by one `Package::open` forks without it.
Result<std::unique_ptr<msi::Package>> open_package() {
    if (g_server >= 0) {
        const char byte = 'R';
        if (::write(g_server, &byte, 1) == 1) {
            const int fd = recv_fd(g_server);
            if (fd >= 0)
                return msi::Package::attach(util::UniqueFd(fd), -1);
        }
        ::close(g_server);
        g_server = -1;
    }
    return msi::Package::open(package_path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = package_path();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written)
        return 0;
    auto pkg = open_package();
    if (!pkg.ok())
        return 0;
    NullJobReporter reporter;
    auto layout = extract::msi_layout_of(std::move(*pkg), "/tmp", 100000, true, reporter);
    if (!layout.ok())
        return 0;
    fuzz::read_cabinets(*layout, false, 1u << 20);
    return 0;
}
