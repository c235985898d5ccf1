// The desktop program under hostile conditions: a core file would hold the passwords in memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The program's web processes, by /proc's children lists.
std::vector<pid_t> web_processes_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.starts_with("WebKitWebProces"))
                out.push_back(child);
        }
    }
    return out;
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
    test::eventually([&] { return app.process_log().find(" start ") != std::string::npos; }, 30s);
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

// A page call, tried until the page (perhaps loaded again) answers it.
nlohmann::json page_call(test::DesktopApp& app, std::string_view command, const nlohmann::json& args) {
    for (int i = 0; i < 15; ++i) {
        nlohmann::json r = app.invoke(command, args, {.via = "page", .within = 2s});
        if (r.is_object())
            return r;
    }
    return nullptr;
}

// A web process that dies takes the page's calls with it: they are answered INTERNAL at once, the
// page is loaded again in a new process, and the call answered late goes nowhere.
TEST_F(DesktopHostile, AKilledPageProcessIsReplacedAndItsCallsAnswered) {
    test::DesktopApp app({.scenario = "driver"});
    ASSERT_TRUE(app.wait_report("driver-ready").is_object()) << app.output();
    ASSERT_EQ(page_call(app, "test_env", {{"name", "HOME"}}).value("ok", false), true) << app.output();
    // The page's call stays in flight; its own answer never comes.
    EXPECT_TRUE(app.invoke("test_hold", nlohmann::json::object(), {.via = "page", .within = 1s}).is_null());
    const auto before = web_processes_of(app.pid());
    ASSERT_FALSE(before.empty()) << app.output();
    for (const pid_t web : before)
        ::kill(web, SIGKILL);

    ASSERT_TRUE(app.wait_log("web-process-terminated main crashed answered=1 reloaded")) << app.process_log();
    EXPECT_EQ(page_call(app, "test_env", {{"name", "HOME"}}).value("ok", false), true) << app.output();
    for (const pid_t web : web_processes_of(app.pid()))
        EXPECT_EQ(std::count(before.begin(), before.end(), web), 0);
    EXPECT_EQ(app.invoke("test_release")["value"], 1);
    EXPECT_EQ(page_call(app, "test_env", {{"name", "HOME"}}).value("ok", false), true) << app.output();
}

// WebKit takes ipc.localhost for the loopback, so the page's policy is all that stands between the
// page and a web service on port 80 there.
TEST_F(DesktopHostile, ThePageCannotReachALocalWebService) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(80);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 8) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listener);
        GTEST_SKIP() << "port 80 of the loopback cannot be listened on here: " << why;
    }
    test::DesktopApp app({.scenario = "reach-out"});
    const nlohmann::json r = app.wait_report("reach-out");
    ASSERT_TRUE(r.is_object()) << app.output();
    EXPECT_EQ(r["data"]["ipc"], "refused");
    EXPECT_EQ(r["data"]["loopback"], "refused");
    EXPECT_GE(r["data"]["violations"].get<int>(), 2);
    // A connection, even one never read, would wait here.
    const int visitor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(visitor, 0);
    if (visitor >= 0)
        ::close(visitor);
    ::close(listener);
}

// A data folder made to trip the start: each row still shows the window, takes a second start's
// request, and leaves the file outside as it was.
struct HostileFolder {
    std::string name;
    std::function<void(const std::filesystem::path& data, const std::filesystem::path& outside)> make;
};

void PrintTo(const HostileFolder& row, std::ostream* os) { *os << row.name; }

class DesktopHostileFolder : public testing::TestWithParam<HostileFolder> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::DesktopSession::shared().ready()) << test::DesktopSession::shared().error();
    }
};

TEST_P(DesktopHostileFolder, StartsAndTakesASecondStartWithoutTouchingWhatIsOutside) {
    test::TempDir dir;
    const auto data = dir / "data";
    const auto outside = dir / "outside";
    std::filesystem::create_directories(data / "logs");
    std::filesystem::create_directories(data / "work");
    std::filesystem::create_directories(outside);
    const std::string kept = "someone else's file\n";
    dir.write("outside/file.txt", kept);
    GetParam().make(data, outside);

    // A start held for ever is what this catches; a busy machine may take long to show the window.
    test::DesktopApp first({.scenario = "ready", .data_dir = data});
    const nlohmann::json shown = first.wait_report("ready", 90s);
    ASSERT_TRUE(shown.is_object()) << first.output();
    EXPECT_EQ(shown["data"]["visible"], true);

    test::DesktopApp second({.scenario = "idle", .args = {"--extract", "--", "x.zip"}, .data_dir = data});
    EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
    EXPECT_TRUE(first.wait_report("second-start").is_object()) << first.output();

    EXPECT_EQ(test::slurp(outside / "file.txt"), kept);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(outside))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DesktopHostileFolder,
    testing::Values(
        HostileFolder{"LogIsALink",
                      [](const auto& data, const auto& outside) {
                          std::filesystem::create_symlink(outside / "file.txt", data / "logs" / "process.log");
                      }},
        HostileFolder{"LogsFolderIsALink",
                      [](const auto& data, const auto& outside) {
                          std::filesystem::remove(data / "logs");
                          std::filesystem::create_directory_symlink(outside, data / "logs");
                      }},
        HostileFolder{"QueueIsAFifo",
                      [](const auto& data, const auto&) {
                          ASSERT_EQ(::mkfifo((data / "work" / "queue.json").c_str(), 0600), 0);
                      }},
        HostileFolder{"QueueIsHugeAndSparse",
                      [](const auto& data, const auto&) {
                          const int fd = ::open((data / "work" / "queue.json").c_str(), O_WRONLY | O_CREAT, 0600);
                          ASSERT_GE(fd, 0);
                          EXPECT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
                          ::close(fd);
                      }},
        HostileFolder{"QueueIsALink",
                      [](const auto& data, const auto& outside) {
                          std::filesystem::create_symlink(outside / "file.txt", data / "work" / "queue.json");
                      }}),
    [](const testing::TestParamInfo<HostileFolder>& row) { return row.param.name; });

} // namespace
} // namespace kesra::app
