// Commands under a real machine policy: /etc/kesra-zip/policy.json written for real inside a
// private user and mount namespace of a forked child, where /etc is an overlay whose writes go to a
// temporary folder of the test (the real /etc is never written). The child runs the commands over
// a real ledger (a command rig of its own) and reports each mismatch as a line; skipped where the
// machine refuses such namespaces.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_rig.hpp"
#include "support/forked_child.hpp"

namespace kesra::test::policy_namespace {

namespace fs = std::filesystem;

inline bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a user and mount namespace of its own, /etc an overlay over `upper`. Why not, or
// nothing.
inline std::string enter_overlay(const fs::path& upper, const fs::path& work) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unprivileged user and mount namespaces are refused: ") + std::strerror(errno);
    (void)write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "the namespace's id maps cannot be written";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts stay shared: ") + std::strerror(errno);
    const std::string options = "lowerdir=/etc,upperdir=" + upper.string() + ",workdir=" + work.string();
    if (::mount("kesra-etc", "/etc", "overlay", 0, options.c_str()) != 0)
        return std::string("this kernel refuses an overlay over /etc in a user namespace: ") + std::strerror(errno);
    return {};
}

// The mismatches a body found, one line each.
class Findings {
public:
    void eq(const std::string& what, const std::string& actual, const std::string& expected) {
        if (actual != expected)
            lines_.push_back(what + ": got " + actual + ", expected " + expected);
    }
    void truth(const std::string& what, bool holds) {
        if (!holds)
            lines_.push_back(what);
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Writes the machine policy inside the namespace; an empty text removes it.
inline void set_policy(const std::string& text) {
    std::error_code ignored;
    fs::create_directories("/etc/kesra-zip", ignored);
    ::chmod("/etc/kesra-zip", 0755);
    if (text.empty()) {
        fs::remove("/etc/kesra-zip/policy.json", ignored);
        return;
    }
    std::ofstream("/etc/kesra-zip/policy.json", std::ios::trunc) << text;
    ::chmod("/etc/kesra-zip/policy.json", 0644);
}

// Runs `body` in a forked child inside the namespace; its findings fail the test.
inline void in_policy_namespace(const std::function<void(CommandRig&, Findings&)>& body) {
    const TempDir dir;
    fs::create_directories(dir.path() / "upper");
    fs::create_directories(dir.path() / "work");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (const auto refused = enter_overlay(dir.path() / "upper", dir.path() / "work"); !refused.empty()) {
            out = "SKIP " + refused + "\n";
        } else {
            Findings findings;
            {
                CommandRig rig;
                if (!rig.error().empty())
                    findings.truth("the rig: " + rig.error(), false);
                else
                    body(rig, findings);
            }
            for (const auto& line : findings.lines())
                out += "FAIL " + line + "\n";
            out += "DONE\n";
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string all = test::read_to_end(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (all.starts_with("SKIP "))
        GTEST_SKIP() << all.substr(5);
    EXPECT_TRUE(all.ends_with("DONE\n")) << "the child ended early:\n" << all;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("FAIL "))
            ADD_FAILURE() << line.substr(5);
    }
}

} // namespace kesra::test::policy_namespace
