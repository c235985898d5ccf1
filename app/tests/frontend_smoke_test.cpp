// The built front end in the real Kesra-ZIP window, driven through WebKitWebDriver by the front
// end's smoke script (app/frontend/tests/smoke/smoke.js) on the window tests' private desktop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/desktop_session.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;

#ifdef KESRA_AUTOMATION
// A loopback port nobody listens on now; the driver takes it a moment later.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}
#endif

TEST(FrontendSmoke, TheRealWindowServesThePageAndKeepsItsBridgeToItself) {
#ifndef KESRA_AUTOMATION
    GTEST_SKIP() << "this build does not let WebKitWebDriver drive its views (KESRA_AUTOMATION)";
#else
    auto& session = DesktopSession::shared();
    ASSERT_TRUE(session.ready()) << session.error();
    TempDir dir;
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string answer = (dir.path() / "chosen.zip").string();
    dir.write("dialogs.json", nlohmann::json::array({answer}).dump());
    pid_t driver = spawn_child({"WebKitWebDriver", "--port=" + std::to_string(port)},
                               session.env({"KESRAZIP_DATA_DIR=" + (dir.path() / "data").string(),
                                            "KESRA_AUTOMATION_DIALOGS=" + (dir.path() / "dialogs.json").string()}),
                               dir.path() / "driver.log");
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!accepts(port) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(accepts(port)) << slurp(dir.path() / "driver.log");

    pid_t smoke = spawn_child({KESRA_NODE, KESRA_SMOKE_SCRIPT, "--driver", "http://127.0.0.1:" + std::to_string(port),
                               "--app", KESRA_DESKTOP_APP, "--screens", KESRA_FRONTEND_SCREENS, "--dialog-answer",
                               answer},
                              session.env(), dir.path() / "smoke.log");
    const auto status = wait_child(smoke, 180s);
    if (!status)
        stop_child(smoke);
    stop_child(driver);
    EXPECT_EQ(status, 0) << slurp(dir.path() / "smoke.log") << "\n--- driver and program:\n"
                         << slurp(dir.path() / "driver.log");
#endif
}

} // namespace
} // namespace kesra::test
