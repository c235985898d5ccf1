// Desktop notifications against a fake notification service on the window tests' private bus
// (no real notification daemon runs there): what is sent, and what a missing or silent service
// gives.
#include <gtest/gtest.h>

#include "lib/notifications.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_notifications.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Notifications : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error();
        for (const auto& e : DesktopSession::shared().env()) {
            if (e.starts_with("DBUS_SESSION_BUS_ADDRESS="))
                ::setenv("DBUS_SESSION_BUS_ADDRESS", e.substr(25).c_str(), 1);
        }
    }
};

TEST_F(Notifications, NoServiceMeansNoneAvailableAndALineOnStandardError) {
    EXPECT_FALSE(app::notifications_available());
    testing::internal::CaptureStderr();
    app::show_notification("Kesra-ZIP", "body");
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("notification failed: "));
}

TEST_F(Notifications, OneNewNotificationWithTheBodyEscapedAndTheSummaryAsItIs) {
    FakeNotifications service(false);
    ASSERT_FALSE(service.calls().empty());
    EXPECT_TRUE(app::notifications_available());
    app::show_notification("ZIP <created>", "a.zip\n<&>\" · caf\xe9");
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1]["method"], "GetServerInformation");
    EXPECT_EQ(calls[2], (json{{"method", "Notify"},
                              {"app", "Kesra-ZIP"},
                              {"replaces", 0},
                              {"icon", "Kesra-ZIP"},
                              {"summary", "ZIP <created>"},
                              {"body", "a.zip\n&lt;&amp;&gt;&quot; · caf\xef\xbf\xbd"},
                              {"actions", json::array()},
                              {"hints", 0},
                              {"expire", -1}}));
}

TEST_F(Notifications, AServiceThatNeverAnswersCountsAsNone) {
    FakeNotifications service(true);
    ASSERT_FALSE(service.calls().empty());
    EXPECT_FALSE(app::notifications_available());
}

} // namespace
} // namespace kesra::test
