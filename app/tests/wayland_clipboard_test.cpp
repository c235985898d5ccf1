// The clipboard of the real program on Wayland, on sway and on mutter nested in the window tests'
// Xvfb, read and set from outside with wl-clipboard as other programs do. sway offers clipboard
// control: the program copies and clears whatever window has the focus, and with none. mutter
// takes a copy only from the focused window and keeps a copy of its own of the last text: there
// the program says when it could not copy or could not clear.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/effective_settings.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_notifications.hpp"
#include "support/nested_compositor.hpp"

namespace kesra::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::DesktopApp;
using test::NestedCompositor;

std::string settings_clearing_after(std::uint32_t secs, const json& shell = json::object()) {
    json settings{{"version", 2}, {"clipboard", {{"auto_copy", true}, {"clear_after_secs", secs}}}};
    if (!shell.empty())
        settings["shell"] = shell;
    return settings.dump();
}

std::size_t cleared_events(const std::vector<json>& seen) {
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [](const json& e) { return e["event"] == "clipboard://cleared"; }));
}

class WaylandClipboard : public ::testing::Test {
protected:
    void start(NestedCompositor::Kind kind, std::uint32_t clear_after_secs) {
        compositor = std::make_unique<NestedCompositor>(kind);
        ASSERT_TRUE(compositor->ready()) << compositor->error();
        app = std::make_unique<DesktopApp>(
            DesktopApp::Options{.scenario = "driver",
                                .env = compositor->program_env(),
                                .data_files = {{"settings.json", settings_clearing_after(clear_after_secs)}}});
        ASSERT_TRUE(app->wait_report("driver-ready", 90s).is_object()) << app->output();
        record = make_record();
        ASSERT_TRUE(record.is_string()) << app->output();
    }

    // A ZIP made with `password`; its ledger record's id.
    json make_record() {
        in.write("report.txt", "the figures");
        const json job = app->value("test_compress_start", {{"paths", {(in.path() / "report.txt").string()}},
                                                            {"outDir", out.path().string()},
                                                            {"password", password}});
        if (!job.is_string())
            return nullptr;
        const auto events = app->wait_events(
            [&](const std::vector<json>& seen) {
                return std::any_of(seen.begin(), seen.end(), [&](const json& e) {
                    return (e["event"] == "job://done" || e["event"] == "job://error") &&
                           e["payload"].value("job_id", "") == job;
                });
            },
            60s);
        for (const auto& e : events)
            if (e["event"] == "job://done" && e["payload"].value("job_id", "") == job)
                return e["payload"]["outcome"]["id"];
        return nullptr;
    }

    // The copy's answer: its clearing delay, or null when it failed.
    json copy() { return app->value("password_copy", {{"id", record}}); }

    // Another program's window, which takes the keyboard focus when it appears.
    pid_t other_window() {
        return test::spawn_child({"zenity", "--info", "--text", "another program"},
                                 test::DesktopSession::shared().env(compositor->program_env()),
                                 in.path() / "zenity.log");
    }

    const std::string password = "Tr0ub4dor&3 \"quoted\"";
    test::TempDir in, out;
    std::unique_ptr<NestedCompositor> compositor;
    std::unique_ptr<DesktopApp> app;
    json record;
};

TEST_F(WaylandClipboard, OnSwayACopyIsOnTheClipboardAndGoesAtTheEndWhileAnotherWindowHasTheFocus) {
    start(NestedCompositor::Kind::sway, 5);
    pid_t other = other_window();
    ASSERT_TRUE(compositor->focused_pid_is(other)) << compositor->log();
    EXPECT_EQ(copy(), (json{{"clear_in_secs", 5}})) << app->output();
    EXPECT_TRUE(compositor->holds(password)) << app->output();
    EXPECT_EQ(compositor->paste("x-kde-passwordManagerHint"), "secret");
    const auto seen = app->wait_events([](const std::vector<json>& e) { return cleared_events(e) > 0; }, 60s);
    EXPECT_EQ(cleared_events(seen), 1u) << app->output();
    EXPECT_EQ(compositor->paste(), std::nullopt);
    EXPECT_TRUE(compositor->focused_pid_is(other));
    test::stop_child(other);
}

TEST_F(WaylandClipboard, OnSwayEveryCopyLandsAfterOtherProgramsTookTheClipboard) {
    start(NestedCompositor::Kind::sway, 60);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (const char* other : {"taken once", "taken twice"}) {
            ASSERT_TRUE(compositor->copy(other));
            ASSERT_TRUE(compositor->holds(std::string(other)));
        }
        // From the window's page, as its button does.
        const json copied = app->invoke("password_copy", {{"id", record}}, {.label = "main", .via = "page"});
        EXPECT_EQ(copied.value("value", json()), (json{{"clear_in_secs", 60}})) << copied.dump() << app->output();
        EXPECT_TRUE(compositor->holds(password));
    }
    // Not the minute's wait for the clear at exit.
    app->kill_now();
}

TEST_F(WaylandClipboard, OnSwayThePasswordAnotherProgramPutBackIsClearedAtTheEnd) {
    start(NestedCompositor::Kind::sway, 5);
    EXPECT_EQ(copy(), (json{{"clear_in_secs", 5}})) << app->output();
    ASSERT_TRUE(compositor->copy("something else"));
    ASSERT_TRUE(compositor->copy(password));
    const auto seen = app->wait_events([](const std::vector<json>& e) { return cleared_events(e) > 0; }, 60s);
    EXPECT_EQ(cleared_events(seen), 1u) << app->output();
    EXPECT_TRUE(compositor->holds(std::nullopt));
}

TEST_F(WaylandClipboard, OnSwayThePasswordDoesNotOutliveTheProgram) {
    start(NestedCompositor::Kind::sway, 60);
    EXPECT_EQ(copy(), (json{{"clear_in_secs", 60}})) << app->output();
    ASSERT_TRUE(compositor->holds(password));
    app->kill_now();
    EXPECT_TRUE(compositor->holds(std::nullopt));
}

// mutter: with the window focused the copy lands and its clear replaces it with an empty text,
// which mutter's own copy then follows.
TEST_F(WaylandClipboard, OnMutterACopyFromTheFocusedWindowLandsAndIsClearedAtTheEnd) {
    start(NestedCompositor::Kind::mutter, 5);
    EXPECT_EQ(copy(), (json{{"clear_in_secs", 5}})) << app->output();
    EXPECT_TRUE(compositor->holds(password)) << app->output();
    const auto seen = app->wait_events([](const std::vector<json>& e) { return cleared_events(e) > 0; }, 60s);
    EXPECT_EQ(cleared_events(seen), 1u) << app->output();
    EXPECT_TRUE(test::eventually([&] { return compositor->paste().value_or("") == ""; }))
        << compositor->paste().value_or("(nothing)");
    app->kill_now();
    EXPECT_NE(compositor->paste(), password);
}

// mutter lets only the focused window change the clipboard: a copy made while another program has
// the focus fails, and one that cannot be cleared serves nothing more and is told, not "cleared".
TEST_F(WaylandClipboard, OnMutterWithAnotherWindowFocusedTheProgramSaysWhatItCouldNotDo) {
    test::FakeNotifications service(false);
    // Time for the other window to come up and take the focus before the clear.
    start(NestedCompositor::Kind::mutter, 20);
    EXPECT_EQ(copy(), (json{{"clear_in_secs", 20}})) << app->output();
    EXPECT_TRUE(compositor->holds(password)) << app->output();
    pid_t other = other_window();
    const auto shown = service.notifies(1, 60s);
    ASSERT_EQ(shown.size(), 1u) << app->output();
    EXPECT_EQ(shown[0]["summary"], "The password is still on the clipboard");
    EXPECT_EQ(shown[0]["body"],
              "This desktop lets only the window in use change the clipboard. Copy something else to replace it.");
    EXPECT_EQ(cleared_events(app->events()), 0u);

    // Back in the program's window, the clear is made after all.
    test::stop_child(other);
    EXPECT_TRUE(test::eventually([&] { return compositor->paste().value_or("") == ""; }, 30s))
        << compositor->paste().value_or("(nothing)");

    other = other_window();
    std::optional<json> refused;
    // The other window may take a moment to come up and take the focus; copies made before it has
    // it land (and are cleared on their own countdown).
    EXPECT_TRUE(test::eventually(
        [&] {
            refused = app->invoke("password_copy", {{"id", record}});
            return refused->value("ok", true) == false;
        },
        30s, 500ms));
    EXPECT_NE(refused->dump().find("the desktop did not take the copy"), std::string::npos) << refused->dump();
    test::stop_child(other);
}

// Background mode: no window at all. sway takes the copy through clipboard control; mutter takes
// none from a program without the focus, and the notice says it could not copy.
TEST(WaylandBackground, PasswordCopiedIsSaidOnlyWhenTheCopyLanded) {
    const std::string password = "Tr0ub4dor&3 \"quoted\"";
    struct Case {
        NestedCompositor::Kind kind;
        std::string body;
        bool on_clipboard;
    };
    for (const auto& c : {Case{NestedCompositor::Kind::sway, "report.zip\nPassword copied (cleared in 5 s)", true},
                          Case{NestedCompositor::Kind::mutter, "report.zip · you can see it in the ledger", false}}) {
        SCOPED_TRACE(c.body);
        NestedCompositor compositor(c.kind);
        ASSERT_TRUE(compositor.ready()) << compositor.error();
        test::FakeNotifications service(false);
        test::TempDir dir;
        const auto file = dir.write("report.txt", "kesra background compress");
        DesktopApp background(
            {.scenario = "requests",
             .args = {"--compress", file.string()},
             .env = compositor.program_env({"KESRA_TEST_BG_PASSWORD=" + password}),
             .data_files = {{"settings.json", settings_clearing_after(5, {{"compress_mode", "background"}})}}});
        const auto shown = service.notifies(1, 90s);
        ASSERT_EQ(shown.size(), 1u) << background.output();
        EXPECT_EQ(shown[0]["body"], c.body) << background.output();
        if (c.on_clipboard) {
            EXPECT_TRUE(compositor.holds(password));
        }
        EXPECT_EQ(background.wait_exit(90s), 0) << background.output();
        EXPECT_NE(compositor.paste(), password);
        // sway: the clear at the end was made (the program waits for it), not told as left undone.
        EXPECT_EQ(service.notifies().size(), 1u) << background.output();
    }
}

} // namespace
} // namespace kesra::app
