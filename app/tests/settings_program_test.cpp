// A settings patch in the real program (the test build on the private desktop, "driver" scenario):
// the waiting jobs that the new jobs settings allow start at once, and a new language retitles the
// open windows.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/desktop_session.hpp"
#include "support/raw_zip.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test writes its settings into a data folder of its own and then starts the program on that
// folder, so the settings are in place before launch. The desktop session is shared, and a failed
// check in SetUp keeps the test body from running without it.
class SettingsPatchInTheProgram : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error(); }

    std::unique_ptr<DesktopApp> start(const json& settings, std::vector<std::string> args = {}) {
        std::filesystem::create_directories(data_.path());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the program starts.
        std::ofstream(data_ / "settings.json") << settings.dump();
        auto app = std::make_unique<DesktopApp>(
            DesktopApp::Options{.scenario = "driver", .args = std::move(args), .data_dir = data_.path()});
        // A fatal gtest assertion cannot be used in a function that returns a value, so a missing
        // report is recorded as a failure and the app is still returned.
        EXPECT_TRUE(app->wait_report("driver-ready").is_object()) << app->output();
        return app;
    }
    // Starts a job whose single step waits on the latch "go", which holds it in place until the
    // test opens that latch. A reply without a string id fails the test and gives an empty id.
    static std::string latched_job(DesktopApp& app) {
        const json reply = app.invoke("test_job_start", {{"steps", {{{"op", "latch"}, {"name", "go"}}}}}, {.via = "page"});
        const json id = reply.is_object() ? reply.value("value", json()) : json();
        EXPECT_TRUE(id.is_string()) << app.output();
        return id.is_string() ? id.get<std::string>() : std::string();
    }
    static std::size_t started_count(const std::vector<json>& events) {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const json& e) { return e["event"] == "job://started"; }));
    }

    TempDir data_;
};

TEST_F(SettingsPatchInTheProgram, ParallelModeStartsTheWaitingJobsThatNowFit) {
    struct Case {
        unsigned max_parallel;
        std::size_t running;
    };
    for (const Case c : {Case{3, 3}}) {
        SCOPED_TRACE(c.max_parallel);
        auto app = start({{"jobs", {{"mode", "queue"}, {"max_parallel", 2}}}});
        std::vector<std::string> ids;
        for (int i = 0; i < 5; ++i)
            ids.push_back(latched_job(*app));
        // Queue mode runs one job at a time even though max_parallel is 2, so four of the five
        // jobs wait here.
        EXPECT_EQ(app->value("test_jobs_state")["running"], 1) << app->output();
        const json reply =
            app->invoke("settings_patch", {{"patch", {{"jobs", {{"mode", "parallel"}, {"max_parallel", c.max_parallel}}}}}});
        ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump() << app->output();
        EXPECT_EQ(reply["value"]["jobs"]["mode"], "parallel");
        // Read once, without polling: the patch must have started the jobs by now. With a limit of
        // 3, three jobs run and 5 - 3 = 2 wait.
        const json facts = app->value("test_jobs_state");
        EXPECT_EQ(facts["running"], c.running);
        EXPECT_EQ(facts["waiting"].size(), 5 - c.running);
        // The job that ran before the patch is not among the expected events, so a limit of 3
        // gives 3 - 1 = 2 starts.
        const auto events =
            app->wait_events([&](const std::vector<json>& seen) { return started_count(seen) >= c.running - 1; });
        EXPECT_EQ(started_count(events), c.running - 1);
        app->value("test_latch_open", {{"name", "go"}});
    }
}

TEST_F(SettingsPatchInTheProgram, ANewLanguageRetitlesTheOpenWindows) {
    const std::filesystem::path zip = data_.write("a.zip", raw_zip({{.name = "x", .data = "y"}}).bytes);
    auto app = start({{"ui", {{"language", "en"}}}}, {"--list", zip.string()});
    json list;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The list window appears in its own time after launch, so its state is polled every 100 ms
    // for up to 30 seconds, until it both exists and has a title.
    while (std::chrono::steady_clock::now() < end) {
        list = app->value("test_window", {{"label", "list"}});
        if (list.is_object() && list.value("exists", false) && list.contains("title"))
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(list.value("exists", false)) << app->output();
    const std::string english = list["title"];
    EXPECT_EQ(english.find("中身"), std::string::npos) << english;
    const json reply = app->invoke("settings_patch", {{"patch", {{"ui", {{"language", "ja"}}}}}});
    ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump() << app->output();
    // The title is read once after the reply, with no polling, so a retitling that came later
    // would fail here.
    const std::string japanese = app->value("test_window", {{"label", "list"}})["title"];
    EXPECT_NE(japanese.find("中身"), std::string::npos) << japanese;
}

} // namespace
} // namespace kesra::test
