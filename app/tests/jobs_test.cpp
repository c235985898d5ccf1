// The job system in the real program: the test build on the private desktop, its test page in
// the "driver" scenario recording every job event in arrival order and running the calls the test
// sends. Jobs are the test build's scripted operation (it waits on latches, reports, asks and
// throws as its steps say, standing in for the workers of the operation commands) and its compress
// starter over the core's compress_run.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "support/desktop_session.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Jobs : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error(); }

    // The program on a data folder whose settings.json holds `settings` (none: no file).
    std::unique_ptr<DesktopApp> start(const json& settings = nullptr, std::vector<std::string> env = {},
                                      bool portable = false) {
        if (!settings.is_null()) {
            std::filesystem::create_directories(data_.path());
            std::ofstream(data_ / "settings.json") << settings.dump();
        }
        auto app = std::make_unique<DesktopApp>(
            DesktopApp::Options{.scenario = "driver",
                                .env = std::move(env),
                                .portable = portable,
                                .data_dir = portable ? std::nullopt : std::optional(data_.path())});
        const json ready = app->wait_report("driver-ready");
        EXPECT_TRUE(ready.is_object()) << app->output();
        return app;
    }

    static json parallel(unsigned max) { return {{"jobs", {{"mode", "parallel"}, {"max_parallel", max}}}}; }
    static json queue(unsigned max) { return {{"jobs", {{"mode", "queue"}, {"max_parallel", max}}}}; }

    // A scripted job; its id.
    static std::string script(DesktopApp& app, json steps, json extra = json::object()) {
        extra["steps"] = std::move(steps);
        const json id = app.value("test_job_start", extra);
        EXPECT_TRUE(id.is_string()) << app.output();
        return id.is_string() ? id.get<std::string>() : std::string();
    }
    static json latch(const std::string& name) { return {{"op", "latch"}, {"name", name}}; }
    static void open_latch(DesktopApp& app, const std::string& name) { app.value("test_latch_open", {{"name", name}}); }

    // The events of one job, by name, in arrival order.
    static std::vector<std::string> names_of(const std::vector<json>& events, const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e["payload"].is_object() && e["payload"].value("job_id", "") == id)
                out.push_back(e["event"].get<std::string>());
        }
        return out;
    }
    static bool ended(const std::vector<json>& events, const std::string& id) {
        for (const auto& name : names_of(events, id)) {
            if (name == "job://done" || name == "job://error")
                return true;
        }
        return false;
    }
    static json end_of(const std::vector<json>& events, const std::string& id) {
        for (const auto& e : events) {
            if ((e["event"] == "job://done" || e["event"] == "job://error") && e["payload"].value("job_id", "") == id)
                return e;
        }
        return nullptr;
    }
    std::vector<json> wait_ended(DesktopApp& app, const std::vector<std::string>& ids,
                                 std::chrono::seconds within = 30s) {
        return app.wait_events(
            [&](const std::vector<json>& seen) {
                return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return ended(seen, id); });
            },
            within);
    }

    TempDir data_;
};

TEST_F(Jobs, AJobEndsWithItsLastProgressThenItsEndThenTheNextJobsStart) {
    auto app = start(queue(4));
    const std::string first = script(*app, {latch("a"), {{"op", "total"}, {"n", 10}}, {{"op", "advance"}, {"n", 4}}});
    const std::string second = script(*app, json::array());
    app->wait_events(
        [&](const auto& seen) { return names_of(seen, second) == std::vector<std::string>{"job://queued"}; });
    open_latch(*app, "a");
    const auto events = wait_ended(*app, {first, second});
    std::vector<std::string> order;
    for (const auto& e : events) {
        const std::string id = e["payload"].value("job_id", "");
        order.push_back(e["event"].get<std::string>() + (id == first ? " 1" : id == second ? " 2" : " ?"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"job://queued 2", "job://progress 1", "job://progress 1", "job://done 1",
                                               "job://started 2", "job://progress 2", "job://done 2"}));
    const json done = end_of(events, first)["payload"];
    EXPECT_EQ(done, (json{{"job_id", first},
                          {"kind", "compress"},
                          {"outcome", {{"answers", json::array()}, {"status", json::array()}}},
                          {"after", {{"on_complete", true}, {"auto_copy", true}}}}));
}

} // namespace
} // namespace kesra::test
