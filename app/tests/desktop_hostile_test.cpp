// The desktop program under hostile conditions: a core file would hold the passwords in memory.
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/desktop_session.hpp"

namespace kesra::app {
namespace {

using namespace std::chrono_literals;

// The soft and hard limits of the core file size, as /proc tells them.
std::string core_limit_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Max core file size")) {
            std::istringstream fields(line.substr(18));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "not found";
}

class DesktopHostile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::DesktopSession::shared().ready()) << test::DesktopSession::shared().error();
    }
};

TEST_F(DesktopHostile, TheDesktopProgramWritesNoCore) {
    test::DesktopApp app({.scenario = "ready", .program = KESRA_DESKTOP_APP});
    // The real program's first line in the process log comes after the limit was set.
    for (int i = 0; i < 600 && app.process_log().find(" start ") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(app.process_log().find(" start "), std::string::npos) << app.output();
    EXPECT_EQ(core_limit_of(app.pid()), "0 0");
}

// The command-line program ends at once; its limits are read while it is a zombie, not yet reaped.
TEST_F(DesktopHostile, TheCommandLineProgramWritesNoCore) {
    test::TempDir dir;
    const pid_t pid =
        test::spawn_child({KESRA_CLI_APP, "--version"}, test::DesktopSession::shared().env({}), dir / "cli.log");
    ASSERT_GT(pid, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(core_limit_of(pid), "0 0");
    EXPECT_EQ(test::wait_child(pid, 30s), 0) << test::slurp(dir / "cli.log");
}

// Every kind of value the page's message cannot carry is refused before it is posted; a call left
// unanswered would keep the report from coming at all.
TEST_F(DesktopHostile, BridgeRefusesWhatItCannotSendAtOnce) {
    test::DesktopApp app({.scenario = "unsendable"});
    const nlohmann::json r = app.wait_report("unsendable");
    ASSERT_TRUE(r.is_object()) << app.output();
    const nlohmann::json& d = r["data"];
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"function", "a function"},
        {"symbol", "a symbol"},
        {"bigint", "a bigint"},
        {"node", "a DOM node"},
        {"cycle", "a cycle"},
        {"deep", "nested deeper than 256"},
        {"surrogate", "a text with a lone surrogate"},
        {"surrogateKey", "a key with a lone surrogate"},
    };
    for (const auto& [kind, what] : refused) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(d[kind], (nlohmann::json{{"ok", false}, {"error", "arguments cannot be sent: " + what}}));
    }
    EXPECT_EQ(d["shallow"]["ok"], true);
    EXPECT_EQ(d["undefinedMember"], (nlohmann::json{{"ok", true}, {"value", {{"b", {nullptr}}}}}));
    EXPECT_EQ(d["after"], (nlohmann::json{{"ok", true}, {"value", "still"}}));
    // Other objects go as JSON would send them.
    EXPECT_EQ(d["asJson"],
              (nlohmann::json{{"ok", true}, {"value", {{"when", "then"}, {"error", nlohmann::json::object()}}}}));
    EXPECT_EQ(d["notGranted"]["error"], "Command plugin:window|show not allowed by ACL");
    EXPECT_EQ(d["grantedNotServed"]["error"], "command plugin:window|is_visible not found");
}

} // namespace
} // namespace kesra::app
