// Desktop notifications against a fake notification service on the window tests' private bus
// (no real notification daemon runs there): what is sent, and what a missing or silent service
// gives.
#include <gtest/gtest.h>

#include "jobs/questions.hpp"
#include "notices/job_notices.hpp"
#include "notices/notifications.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_notifications.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Points the process at the private session bus before each test, so the code under test and the
// fake service meet there and not on the desktop's own bus.
class Notifications : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error();
        for (const auto& e : DesktopSession::shared().env()) {
            // The prefix is 25 characters long, equals sign included. Cutting at that fixed place
            // keeps the address whole, though it usually has equals signs of its own, as in
            // "unix:path=...".
            if (e.starts_with("DBUS_SESSION_BUS_ADDRESS="))
                ::setenv("DBUS_SESSION_BUS_ADDRESS", e.substr(25).c_str(), 1);
        }
    }
};

// No fake service is made in this test, so nobody on the bus owns the notification name. Showing a
// notification then still returns normally, and only the start of the error line is checked.
TEST_F(Notifications, NoServiceMeansNoneAvailableAndALineOnStandardError) {
    EXPECT_FALSE(app::notifications_available());
    testing::internal::CaptureStderr();
    app::show_notification("Kesra-ZIP", "body");
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("notification failed: "));
}

TEST_F(Notifications, OneNewNotificationWithTheBodyEscapedAndTheSummaryAsItIs) {
    FakeNotifications service(false);
    // The fake has a first entry in its list before the program sends anything. It is entry 0 in
    // the checks below, and without it the service did not come up.
    ASSERT_FALSE(service.calls().empty());
    EXPECT_TRUE(app::notifications_available());
    // The last byte, e9, is not valid UTF-8 by itself, and D-Bus strings must be. It is expected
    // to arrive as ef bf bd, the replacement character.
    app::show_notification("ZIP <created>", "a.zip\n<&>\" · caf\xe9");
    const auto calls = service.calls();
    // The three are the fake's own first entry, the question from the availability check, and the
    // notification.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1]["method"], "GetServerInformation");
    // A "replaces" of 0 asks for a new notification, and an "expire" of -1 leaves the time on
    // screen to the service.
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
    // With true the fake takes its place on the bus but never replies, so the check has to give up
    // by itself.
    FakeNotifications service(true);
    ASSERT_FALSE(service.calls().empty());
    EXPECT_FALSE(app::notifications_available());
}

} // namespace
} // namespace kesra::test

namespace kesra::test {
namespace {

// The error notice of a background job, in the system's language (no ledger is open here).
TEST_F(Notifications, AFailedJobsNoticeNamesItsKindAndTheReasonInBothLanguages) {
    // With no ledger there is no language setting to read, so the LANGUAGE variable set in the
    // loop decides.
    app::AppState state;
    FakeNotifications service(false);
    ASSERT_FALSE(service.calls().empty());
    struct Case {
        std::string kind;
        CoreError error;
        std::string summary_en, reason_en, summary_ja, reason_ja;
    };
    // The last case carries the reason "damaged" like the second one, yet its text follows the
    // error code, unsupported. An I/O error has no text of its own and sends the user to the
    // window.
    const std::vector<Case> cases{
        {"compress", CoreError::input_not_found("/in/x"), "Could not compress", "File not found", "圧縮できませんでした",
         "ファイルが見つかりません"},
        {"extract", CoreError::corrupt_archive({IssueReason::damaged, std::nullopt, "bad", nullptr}), "Could not extract",
         "The file is damaged", "展開できませんでした", "ファイルが壊れています"},
        {"pdf_protect", CoreError::ledger_locked(), "Could not encrypt the PDF",
         "An identity check is required before the ledger is used. Please check in the Kesra-ZIP window",
         "PDF を暗号化できませんでした", "台帳を使う前の本人確認が必要です。Kesra-ZIP の画面で確認してください"},
        {"compress_each", CoreError::io_errno(5), "Could not compress", "Open Kesra-ZIP for details", "圧縮できませんでした",
         "詳しくは Kesra-ZIP を開いて確認してください"},
        {"extract", CoreError::unsupported_archive({IssueReason::damaged, std::nullopt, "x", nullptr}), "Could not extract",
         "This format is not supported", "展開できませんでした", "対応していない形式です"},
    };
    // The service keeps every notification of the test, so the expected count runs on through both
    // languages, up to 10 for five cases twice.
    std::size_t sent = 0;
    for (const bool english : {true, false}) {
        ::setenv("LANGUAGE", english ? "en_US.UTF-8" : "ja_JP.UTF-8", 1);
        for (const auto& c : cases) {
            const auto id = *Uuid::new_v4();
            // The notice takes its file name from this entry, not from the job's end: the folder
            // is dropped and the name escaped, so "<a&b>.zip" is sent as "&lt;a&amp;b&gt;.zip".
            app::job_notice_insert(state.notices, id, {.path = "/in/<a&b>.zip", .kind = c.kind});
            const app::JobEnd end{.id = id, .kind = c.kind, .error = c.error};
            app::job_end_notice(state, end);
            const auto shown = service.notifies(++sent);
            ASSERT_EQ(shown.size(), sent);
            const auto code = c.error.code().name();
            EXPECT_EQ(shown.back()["summary"], english ? c.summary_en : c.summary_ja) << code;
            EXPECT_EQ(shown.back()["body"], "&lt;a&amp;b&gt;.zip · " + (english ? c.reason_en : c.reason_ja)) << code;
            // Told once: the entry is gone.
            app::job_end_notice(state, end);
        }
    }
    ::unsetenv("LANGUAGE");
    // Cancelled jobs and unknown jobs are not told; the cancelled one's entry goes all the same.
    const auto id = *Uuid::new_v4();
    app::job_notice_insert(state.notices, id, {.path = "/in/a.zip", .kind = "compress"});
    app::job_end_notice(state, {.id = id, .kind = "compress", .error = CoreError::cancelled()});
    app::job_end_notice(state, {.id = *Uuid::new_v4(), .kind = "compress", .error = CoreError::io_errno(5)});
    // Asks for an eleventh notification with a limit of one second and still gets ten. This also
    // catches a late second notice from the loop above.
    EXPECT_EQ(service.notifies(sent + 1, 1s).size(), sent);
    // The count returns to zero only if each told job and the cancelled one gave up its entry.
    EXPECT_EQ(state.notices.pending.load(), 0u);
}

} // namespace
} // namespace kesra::test
