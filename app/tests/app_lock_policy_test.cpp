// The app lock's commands under a real machine policy: /etc/kesra-zip/policy.json written for
// real inside a private user and mount namespace of a forked child, where /etc is an overlay
// whose writes go to a temporary folder of the test (the real /etc is never written). The child
// runs the commands over a real ledger and reports each mismatch as a line; skipped where the
// machine refuses such namespaces.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/context.hpp"
#include "kesra/ledger_records.hpp"
#include "state/lock_gate.hpp"
#include "support/command_rig.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a user and mount namespace of its own, /etc an overlay over `upper`. Why not, or
// nothing.
std::string enter_overlay(const fs::path& upper, const fs::path& work) {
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
void set_policy(const std::string& text) {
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
void in_policy_namespace(const std::function<void(test::CommandRig&, Findings&)>& body) {
    const test::TempDir dir;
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
                test::CommandRig rig;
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
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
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

std::string denied(std::string_view policy) {
    return "{\"code\":\"POLICY_DENIED\",\"message\":\"an administrator policy does not allow this (" +
           std::string(policy) + ")\"}";
}
const std::string kLocked = R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";
const json kEnable = {{"method", "passcode"}, {"passcode", "2468"}, {"confirm", "2468"}};

std::optional<std::string> stored_grace(test::CommandRig& rig) {
    auto guard = rig.ledger().ledger.lock();
    return ledger_meta_get(guard.conn(), kMetaLockGraceSecs).value();
}

std::string field(const std::string& view_text, const char* key) { return json::parse(view_text)[key].dump(); }

TEST(AppLockPolicy, ARequiredLockIsSetUpWithoutProofAndNeverTurnedOff) {
    in_policy_namespace([](test::CommandRig& rig, Findings& f) {
        set_policy(R"({"RequireLedgerLock": 1})");
        f.eq("the view", rig.call("lock_status").text,
             R"({"on":true,"method":"none","needs_method":true,"grace_secs":300,"tries_left":5,"wait_until":0,)"
             R"("may_start_over":false,"in_grace":false,"os_available":false,"os_reason":"unsupported",)"
             R"("required":true,"policy_only":true,"max_grace_secs":null})");
        lock_grace_start(rig.state(), -1);
        CommandContext context(rig.state(), "main");
        f.truth("the gate refuses a lock without a method", !context.require_unlocked(rig.ledger()).ok());
        f.eq("off without a window", rig.call("lock_disable").text, kLocked);
        lock_change_window_open(rig.state());
        f.eq("off with a window", rig.call("lock_disable").text, denied("RequireLedgerLock"));
        f.truth("the window is spent", !lock_change_window_take(rig.state()));

        const auto on = rig.call("lock_enable", kEnable).text;
        f.eq("set up without proof: on", field(on, "method"), R"("passcode")");
        f.eq("set up without proof: policy_only", field(on, "policy_only"), "false");
        f.eq("set up without proof: required", field(on, "required"), "true");
        f.eq("set up without proof: in_grace", field(on, "in_grace"), "true");
        f.eq("a second change needs proof", rig.call("lock_enable", kEnable).text, kLocked);
        f.eq("verified", rig.call("lock_verify_passcode", {{"code", "2468"}, {"forChange", true}}).text,
             R"({"result":"accepted"})");
        f.eq("off after a verification", rig.call("lock_disable").text, denied("RequireLedgerLock"));
        f.eq("the method stays", rig.call("lock_status").text.find(R"("method":"passcode")") != std::string::npos
                                     ? "kept" : "lost", "kept");
    });
}

TEST(AppLockPolicy, TheGraceSettingUnderAMaximum) {
    in_policy_namespace([](test::CommandRig& rig, Findings& f) {
        struct Case {
            std::string policy;
            json secs;
            std::string outcome; // the grace_secs shown, or the whole refusal
        };
        const std::vector<Case> cases = {
            {R"({"LedgerLockMaxGraceSecs": 300})", 900, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 300})", -1, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 300})", 300, "300"},
            {R"({"LedgerLockMaxGraceSecs": 300})", 60, "60"},
            {R"({"LedgerLockMaxGraceSecs": 300})", 0, "0"},
            {R"({"LedgerLockMaxGraceSecs": 300})", 120, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: unknown grace period"})"},
            {R"({"LedgerLockMaxGraceSecs": 0})", 60, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 0})", 0, "0"},
            {R"({"LedgerLockMaxGraceSecs": 600})", 900, denied("LedgerLockMaxGraceSecs")},
            {R"({"LedgerLockMaxGraceSecs": 600})", 300, "300"},
            {"", -1, "-1"},
        };
        for (const auto& c : cases) {
            const std::string what = c.policy + " secs " + c.secs.dump();
            set_policy(c.policy);
            const auto before = stored_grace(rig);
            const auto answer = rig.call("lock_set_grace", {{"secs", c.secs}}).text;
            if (c.outcome.starts_with("{")) {
                f.eq(what, answer, c.outcome);
                f.truth(what + ": nothing stored", stored_grace(rig) == before);
            } else {
                f.eq(what, field(answer, "grace_secs"), c.outcome);
            }
        }
    });
}

TEST(AppLockPolicy, AStoredUntilQuitRunsForTheMaximum) {
    in_policy_namespace([](test::CommandRig& rig, Findings& f) {
        f.eq("until quit while no policy", field(rig.call("lock_set_grace", {{"secs", -1}}).text, "grace_secs"), "-1");
        set_policy(R"({"LedgerLockMaxGraceSecs": 600})");
        const auto view = rig.call("lock_status").text;
        f.eq("shown capped", field(view, "grace_secs"), "600");
        f.eq("the maximum", field(view, "max_grace_secs"), "600");
        f.eq("on", field(rig.call("lock_enable", kEnable).text, "grace_secs"), "600");
        rig.clock().advance(seconds(599));
        f.truth("active before 600 s", lock_grace_active(rig.state()));
        rig.clock().advance(seconds(1));
        f.truth("over at 600 s", !lock_grace_active(rig.state()));
        f.eq("verified", rig.call("lock_verify_passcode", {{"code", "2468"}}).text, R"({"result":"accepted"})");
        rig.clock().advance(seconds(600));
        f.truth("a verification's period is capped too", !lock_grace_active(rig.state()));
        f.eq("stored as it was", field(rig.call("lock_status").text, "grace_secs"), "600");
        f.truth("-1 stays stored", stored_grace(rig) == std::string("-1"));
    });
}

} // namespace
} // namespace kesra::app
