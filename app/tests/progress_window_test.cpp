// The small progress window in real windows: it exists while a job described from the main window
// runs and the main window is minimized, and never for a job described from another window.
#include <gtest/gtest.h>

#include "support/desktop_session.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ProgressWindow : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error(); }

    static std::unique_ptr<DesktopApp> start(const json& settings = json::object()) {
        auto app = std::make_unique<DesktopApp>(DesktopApp::Options{
            .scenario = "driver", .data_files = {{"settings.json", json{{"version", 2}, {"notify", settings}}.dump()}}});
        EXPECT_TRUE(app->wait_report("driver-ready").is_object()) << app->output();
        return app;
    }
    static std::string job(DesktopApp& app, const std::string& latch) {
        const json id = app.value("test_job_start", {{"steps", {{{"op", "latch"}, {"name", latch}}}}});
        EXPECT_TRUE(id.is_string()) << app.output();
        return id.is_string() ? id.get<std::string>() : "";
    }
    static void describe(DesktopApp& app, const std::string& id, const std::string& from) {
        const json r = app.invoke("job_describe", {{"jobId", id}, {"title", "a.zip"}, {"inputs", {"/in/a.zip"}}},
                                  {.label = from});
        EXPECT_EQ(r.value("ok", false), true) << r.dump();
    }
    static void window(DesktopApp& app, const std::string& op) {
        (void)app.invoke("test_window", {{"op", op}, {"label", "main"}});
    }
    // Whether the progress window comes to exist (or stops existing) within the time.
    static bool progress_becomes(DesktopApp& app, bool exists, std::chrono::seconds within = 15s) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            const json f = app.value("test_window", {{"op", "facts"}, {"label", "progress"}});
            if (f.is_object() && f.value("exists", !exists) == exists)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_F(ProgressWindow, FollowsTheMainWindowAndTheLastMarkedJob) {
    auto app = start();
    const std::string id = job(*app, "go");
    describe(*app, id, "main");
    EXPECT_TRUE(progress_becomes(*app, false, 1s));
    window(*app, "minimize");
    EXPECT_TRUE(progress_becomes(*app, true)) << app->output();
    window(*app, "unminimize");
    EXPECT_TRUE(progress_becomes(*app, false)) << app->output();
    window(*app, "minimize");
    EXPECT_TRUE(progress_becomes(*app, true)) << app->output();
    // The job ends while main stays minimized: its row goes, and the window with it.
    (void)app->value("test_latch_open", {{"name", "go"}});
    EXPECT_TRUE(progress_becomes(*app, false)) << app->output();
}

TEST_F(ProgressWindow, NeverForAJobDescribedElsewhereOrWithTheSettingOff) {
    for (const bool setting_off : {false, true}) {
        auto app = start(setting_off ? json{{"minimized_progress", false}} : json::object());
        const std::string id = job(*app, "go");
        // Marked from main, then described again from the quick window: unmarked.
        describe(*app, id, "main");
        if (!setting_off)
            describe(*app, id, "quick");
        window(*app, "minimize");
        EXPECT_FALSE(progress_becomes(*app, true, 3s)) << "setting off: " << setting_off;
        (void)app->value("test_latch_open", {{"name", "go"}});
    }
}

} // namespace
} // namespace kesra::test
