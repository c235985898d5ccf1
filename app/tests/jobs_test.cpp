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
#include "support/eventually.hpp"

namespace kesra::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the real program and checks the events its page records, the facts it reports about its
// jobs and the files it leaves. A test starts an instance with start(), hands it scripted jobs
// with script(), and holds them at named latches, so that the state it looks at cannot move while
// it looks. Opening a latch lets the jobs go on; wait_ended() then returns the recorded events,
// from which names_of() and end_of() pick those of one job. The data folder belongs to the fixture
// and not to an instance, so a test can kill one program and start the next on what it left.
class Jobs : public testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so a desktop that did not come
    // up is reported with its own error and not as a timeout somewhere in a test.
    void SetUp() override { ASSERT_TRUE(DesktopSession::shared().ready()) << DesktopSession::shared().error(); }

    // The program on a data folder whose settings.json holds `settings` (none: no file).
    std::unique_ptr<DesktopApp> start(const json& settings = nullptr, std::vector<std::string> env = {},
                                      bool portable = false) {
        if (!settings.is_null()) {
            // An ofstream does not create missing folders, so the data folder has to exist first.
            // The stream in the next line is a temporary, closed at the end of its statement, so
            // the settings are on disk before the program starts.
            std::filesystem::create_directories(data_.path());
            std::ofstream(data_ / "settings.json") << settings.dump();
        }
        // A portable instance gets no data_dir, so settings written to data_ just above are not
        // handed to it by this option.
        auto app = std::make_unique<DesktopApp>(
            DesktopApp::Options{.scenario = "driver",
                                .env = std::move(env),
                                .portable = portable,
                                .data_dir = portable ? std::nullopt : std::optional(data_.path())});
        // Returning only after the page's ready report lets the tests send calls through the page
        // straight away. The check is an EXPECT because an ASSERT needs a function that returns
        // void, and this one returns the app.
        const json ready = app->wait_report("driver-ready");
        EXPECT_TRUE(ready.is_object()) << app->output();
        return app;
    }

    static json parallel(unsigned max) { return {{"jobs", {{"mode", "parallel"}, {"max_parallel", max}}}}; }
    // In queue mode one job runs at a time whatever the number says; max_parallel is then the
    // ceiling for job_start_now. With queue(2) a second job can be started by hand, and a third is
    // answered "full".
    static json queue(unsigned max) { return {{"jobs", {{"mode", "queue"}, {"max_parallel", max}}}}; }

    // A scripted job; its id.
    static std::string script(DesktopApp& app, json steps, json extra = json::object()) {
        // `extra` carries the fields that stand beside the steps, such as replay, paths or atOnce.
        // A "steps" key in it would be overwritten here.
        extra["steps"] = std::move(steps);
        // Started from the page, as a command of the front end would be.
        const json reply = app.invoke("test_job_start", extra, {.via = "page"});
        // json::value() throws on anything but an object, so the reply is checked first. A start
        // that failed becomes a failed expectation and an empty id, not an exception out of the
        // helper.
        const json id = reply.is_object() ? reply.value("value", json()) : json();
        EXPECT_TRUE(id.is_string()) << app.output();
        return id.is_string() ? id.get<std::string>() : std::string();
    }
    // The step at which a job waits until open_latch() gives the same name. A latch stays open
    // once opened and serves any number of jobs: in the limit test one opening of "go" releases
    // all six, also those that had not started yet.
    static json latch(const std::string& name) { return {{"op", "latch"}, {"name", name}}; }
    static void open_latch(DesktopApp& app, const std::string& name) { app.value("test_latch_open", {{"name", name}}); }

    // The events of one job, by name, in arrival order.
    static std::vector<std::string> names_of(const std::vector<json>& events, const std::string& id) {
        // Payloads that are not objects are passed over because json::value() would throw on them.
        // The default "" keeps events without a job_id from matching a real id.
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
    // Gives the first end event of the job, or a null json. Indexing a null json that is not const
    // yields null again, so a missing end shows up in the tests as a failed comparison and not as
    // a crash.
    static json end_of(const std::vector<json>& events, const std::string& id) {
        for (const auto& e : events) {
            if ((e["event"] == "job://done" || e["event"] == "job://error") && e["payload"].value("job_id", "") == id)
                return e;
        }
        return nullptr;
    }
    // Waits until each of the ids has its done or error event. The returned list starts with the
    // program's first events and includes those of other jobs: in the typed-password test the
    // second wait still returns the queued event from before the first. An empty list of ids is
    // satisfied at once.
    std::vector<json> wait_ended(DesktopApp& app, const std::vector<std::string>& ids,
                                 std::chrono::seconds within = 30s) {
        return app.wait_events(
            [&](const std::vector<json>& seen) {
                return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return ended(seen, id); });
            },
            within);
    }

    // A test's local program object is destroyed before the fixture's members, so the folder is
    // still there while the program shuts down.
    TempDir data_;
};

TEST_F(Jobs, AJobEndsWithItsLastProgressThenItsEndThenTheNextJobsStart) {
    auto app = start(queue(4));
    const std::string first = script(*app, {latch("a"), {{"op", "total"}, {"n", 10}}});
    const std::string second = script(*app, json::array());
    // The first job stays at its latch until the second one's queued event is recorded. Without
    // this wait the first job's progress could be recorded ahead of it, and the exact order below
    // would not be fixed.
    app->wait_events(
        [&](const auto& seen) { return names_of(seen, second) == std::vector<std::string>{"job://queued"}; });
    open_latch(*app, "a");
    const auto events = wait_ended(*app, {first, second});
    std::vector<std::string> order;
    for (const auto& e : events) {
        const std::string id = e["payload"].value("job_id", "");
        // An event of neither job is tagged " ?", so a stray one breaks the comparison and is not
        // silently dropped.
        order.push_back(e["event"].get<std::string>() + (id == first ? " 1" : id == second ? " 2" : " ?"));
    }
    // The first job has two progress events, one from its total and one from the flush at its end;
    // the second has no steps and still sends the one at its end. Only the second has queued and
    // started events, since the first found a free slot. Its start comes after the first job's
    // done, because the slot is handed on only then.
    EXPECT_EQ(order, (std::vector<std::string>{"job://queued 2", "job://progress 1", "job://progress 1", "job://done 1",
                                               "job://started 2", "job://progress 2", "job://done 2"}));
    const json done = end_of(events, first)["payload"];
    // The payload is compared whole, so a field that is added, renamed or lost in the done event
    // shows up here.
    EXPECT_EQ(done, (json{{"job_id", first},
                          {"kind", "compress"},
                          {"outcome", {{"answers", json::array()}, {"status", json::array()}}},
                          {"after", {{"on_complete", true}, {"auto_copy", true}}}}));
}

TEST_F(Jobs, TheLimitComesFromTheJobsSettingsAndIsOneWithoutALedger) {
    struct Case {
        std::string name;
        json settings;
        bool broken_ledger;
        std::size_t running;
    };
    // The settings model keeps max_parallel within 1..4: a file with 0 or 9 is set aside for the
    // defaults (queue mode), so both run one job at a time.
    const std::vector<Case> cases = {
        {"queue 4", queue(4), false, 1},       {"parallel 2", parallel(2), false, 2},
        {"parallel 4", parallel(4), false, 4}, {"parallel 0", parallel(0), false, 1},
        {"parallel 9", parallel(9), false, 1}, {"parallel 4 without a ledger", parallel(4), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        std::ofstream(data / "settings.json") << c.settings.dump();
        // 8192 letters are no database, so this ledger cannot be opened, and the limit falls to
        // one although the settings ask for four.
        if (c.broken_ledger)
            std::ofstream(data / "kesra.db") << std::string(8192, 'x');
        DesktopApp app({.scenario = "driver", .data_dir = data.path()});
        ASSERT_TRUE(app.wait_report("driver-ready").is_object()) << app.output();
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i)
            ids.push_back(script(app, {latch("go")}));
        // All six jobs hold at the same latch, so these numbers cannot change while they are read.
        // With parallel(2), two run and four wait.
        const json facts = app.value("test_jobs_state");
        EXPECT_EQ(facts["running"], c.running);
        EXPECT_EQ(facts["waiting"].size(), 6 - c.running);
        // Nothing overtakes a waiting job, and each waiting one starts as a slot frees.
        open_latch(app, "go");
        const auto events = wait_ended(app, ids);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto names = names_of(events, ids[i]);
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names.front() == "job://queued", i >= c.running) << i;
        }
    }
}

TEST_F(Jobs, StartNowAnswersStartedFullOrNotWaiting) {
    auto app = start(queue(2));
    const std::string running = script(*app, {latch("go")});
    const std::string second = script(*app, {latch("go")});
    const std::string third = script(*app, {latch("go")});
    EXPECT_EQ(app->value("test_jobs_state")["running"], 1);
    // Queue mode would keep the second job waiting behind the first; the call starts it anyway
    // because max_parallel is 2. That uses the last slot, so the same call for the third job
    // changes nothing and leaves it in the waiting list checked below.
    EXPECT_EQ(app->value("job_start_now", {{"jobId", second}}), "started");
    EXPECT_EQ(app->value("test_jobs_state")["running"], 2);
    EXPECT_EQ(app->value("job_start_now", {{"jobId", third}}), "full");
    EXPECT_EQ(app->value("job_start_now", {{"jobId", running}}), "not_waiting");
    // A well-formed id that belongs to no job gets the same answer as a job that already runs.
    // Only text that is not a UUID is an argument error.
    EXPECT_EQ(app->value("job_start_now", {{"jobId", "00000000-0000-4000-8000-00000000abcd"}}), "not_waiting");
    const json bad = app->invoke("job_start_now", {{"jobId", "not-a-uuid"}});
    EXPECT_EQ(bad["error"], "invalid args `jobId` for command `job_start_now`: expected a UUID");
    EXPECT_EQ(app->value("test_jobs_state")["waiting"], json::array({third}));
    const auto events = app->wait_events([&](const auto& seen) { return names_of(seen, second).size() >= 2; });
    EXPECT_EQ(names_of(events, second), (std::vector<std::string>{"job://queued", "job://started"}));
    open_latch(*app, "go");
    wait_ended(*app, {running, second, third});
}

TEST_F(Jobs, ATypedPasswordJobRunsPastTheLimitAndNeverReachesTheQueueFile) {
    auto app = start(queue(1));
    const auto file = data_ / "work" / "queue.json";
    const std::string running = script(*app, {latch("go")});
    // This job, like the two after it, waits because the running one holds the only slot. `replay`
    // gives it a record in the queue file, and the path in it serves as the label by which
    // in_file() recognises it.
    const std::string first = script(*app, json::array(), {{"replay", true}, {"paths", {"/first"}}});
    const std::string unreplayable = script(*app, json::array());
    const std::string last = script(*app, json::array(), {{"replay", true}, {"paths", {"/last"}}});
    // The waiting job without a replay is left out, the others keep the queue's order.
    auto in_file = [&] {
        // This parse throws on incomplete JSON, which fails the test, so in_file() also checks
        // that a reader finds a whole file at each moment it is called.
        std::vector<std::string> paths;
        for (const auto& w : json::parse(slurp(file)))
            paths.push_back(w["replay"]["paths"][0]);
        return paths;
    };
    EXPECT_EQ(in_file(), (std::vector<std::string>{"/first", "/last"}));
    const std::string typed = script(*app, json::array(), {{"atOnce", true}, {"replay", true}, {"paths", {"/typed"}}});
    auto events = wait_ended(*app, {typed});
    // No queued and no started event: the job did not pass through the queue, although the only
    // slot was taken. The file is unchanged as well, in spite of the replay it was given.
    EXPECT_EQ(names_of(events, typed), (std::vector<std::string>{"job://progress", "job://done"}));
    EXPECT_EQ(in_file(), (std::vector<std::string>{"/first", "/last"}));
    // A waiting job cancelled leaves the file at once, ends with one CANCELLED and never starts.
    EXPECT_EQ(app->value("job_cancel", {{"jobId", first}}), nullptr);
    // Read straight after the cancel call has answered, with no wait between, so the file has to
    // be rewritten before the answer goes out.
    EXPECT_EQ(in_file(), (std::vector<std::string>{"/last"}));
    open_latch(*app, "go");
    events = wait_ended(*app, {running, first, unreplayable, last});
    // No started and no progress event, since the job was cancelled before it ran; its end is the
    // only thing that follows the queued event.
    EXPECT_EQ(names_of(events, first), (std::vector<std::string>{"job://queued", "job://error"}));
    const json cancelled = end_of(events, first)["payload"];
    EXPECT_EQ(cancelled, (json{{"job_id", first},
                               {"kind", "compress"},
                               {"code", "CANCELLED"},
                               {"message", "cancelled"},
                               {"format", nullptr},
                               {"reason", nullptr},
                               {"entry", nullptr},
                               {"identified", nullptr},
                               {"pdf_reason", nullptr},
                               {"after", {{"on_complete", true}, {"auto_copy", true}}}}));
    // Every waiting job started or went: no file.
    EXPECT_FALSE(std::filesystem::exists(file));
    // Ended and cancelled jobs alike must give up their control; a count above 0 here would mean
    // that one of the four ways through this test leaves something behind.
    EXPECT_EQ(app->value("test_jobs_state")["controls"], 0);
}

TEST_F(Jobs, EveryWayOutEndsWithOneEvent) {
    auto app = start(queue(1));
    struct Case {
        std::string name;
        json steps;
        std::string event;
        std::string code;
        std::string message;
    };
    // The code below picks jobs by their place in this table: 3 is the one that gets cancelled, 4
    // the one with the path, 5 the last in the queue. The latch "never" is not opened by this
    // test, so the cancel is what gets job 3 past it and on to check_cancel. Moving or inserting a
    // case means changing those indexes.
    const std::vector<Case> cases = {
        {"throws",
         {{{"op", "throw"}, {"what", "boom"}}},
         "job://error",
         "INTERNAL",
         "internal error: job panicked: boom"},
        {"throws a value",
         {{{"op", "throw_value"}}},
         "job://error",
         "INTERNAL",
         "internal error: job panicked: job stopped unexpectedly"},
        {"fails", {{{"op", "fail"}, {"code", "WRONG_PASSWORD"}}}, "job://error", "WRONG_PASSWORD", "wrong password"},
        {"gives up after a cancel",
         {latch("never"), {{"op", "check_cancel"}}},
         "job://error",
         "CANCELLED",
         "cancelled"},
        {"writes a path that is not UTF-8", {{{"op", "path"}, {"hex", "2f746d702fff2e7a6970"}}}, "job://done", "", ""},
        {"succeeds", json::array(), "job://done", "", ""},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases)
        ids.push_back(script(*app, c.steps));
    // The one that waits for a latch runs (the jobs after it wait); cancel it.
    app->wait_events([&](const auto& seen) { return names_of(seen, ids[5]).size() == 1; });
    EXPECT_EQ(app->value("test_jobs_state")["waiting"], json::array({ids[4], ids[5]}));
    EXPECT_EQ(app->value("job_cancel", {{"jobId", ids[3]}}), nullptr);
    const auto events = wait_ended(*app, ids);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto names = names_of(events, ids[i]);
        // The first count asks for the expected end, the second for one end in total. Together
        // they catch a job that reports both an error and a done, which the first alone would let
        // through.
        EXPECT_EQ(std::count(names.begin(), names.end(), cases[i].event), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "job://done") +
                      std::count(names.begin(), names.end(), "job://error"),
                  1);
        const json end = end_of(events, ids[i])["payload"];
        if (cases[i].event == "job://error") {
            EXPECT_EQ(end["code"], cases[i].code);
            EXPECT_EQ(end["message"], cases[i].message);
            EXPECT_EQ(end["reason"], nullptr);
            EXPECT_EQ(end["after"], (json{{"on_complete", true}, {"auto_copy", true}}));
        }
    }
    // A JSON string has to be UTF-8, so the byte that is not comes back as the replacement
    // character U+FFFD. The job still counts as done; only the displayed path is altered.
    EXPECT_EQ(end_of(events, ids[4])["payload"]["outcome"]["path"], "/tmp/\xef\xbf\xbd.zip");
    // Each end let the next job start; the views went with the jobs.
    EXPECT_EQ(app->value("jobs_snapshot"), json::array());
    // Compares the text of the answer itself. The parsed value one line up could not tell "[]"
    // from the same array written with other spacing.
    EXPECT_EQ(app->invoke_as_sent("jobs_snapshot", json::object(), {}).value("text", ""), "[]");
    EXPECT_EQ(app->value("test_jobs_state")["controls"], 0);
}

TEST_F(Jobs, UnsupportedFormatCarriesItsCatalogueRowAndAnUnsafeArchiveItsReason) {
    auto app = start();
    const std::string format = script(*app, {{{"op", "fail"}, {"code", "UNSUPPORTED_FORMAT"}, {"format", "lzh"}}});
    const std::string unsafe = script(
        *app, {{{"op", "fail"}, {"code", "UNSAFE_ARCHIVE"}, {"reason", "path_traversal"}, {"entry", "2e2e2f78"}}});
    const auto events = wait_ended(*app, {format, unsafe});
    const json f = end_of(events, format)["payload"];
    // Each kind of failure fills its own fields and leaves the others null: this one has the
    // format with its tools and no identified value, the unsafe archive below has a reason and an
    // entry and no format.
    EXPECT_EQ(f["format"]["id"], "lzh");
    EXPECT_EQ(f["format"]["tools"][0]["id"], "seven_zip");
    EXPECT_EQ(f["identified"], nullptr);
    const json u = end_of(events, unsafe)["payload"];
    EXPECT_EQ(u["format"], nullptr);
    EXPECT_EQ(u["reason"], "path_traversal");
    EXPECT_EQ(u["entry"], "../x");
    EXPECT_EQ(u["pdf_reason"], nullptr);
}

TEST_F(Jobs, ProgressEventsAtEachTotalAtMostEveryTenthOfASecondAndAtTheEnd) {
    auto app = start();
    // Traced: the total of 0 sends an event, the phase sends none, the total of 100 sends 0/100.
    // After 120 ms the advance by 150 is past the 100 ms spacing and goes out as 150/100. The
    // advances to 155 and 160 come too soon after it and are held back. The candidate event goes
    // out on its own, ahead of the held progress, and the flush at the end sends 160 together with
    // the current name.
    const std::string id = script(*app, {
                                            {{"op", "total"}, {"n", 0}},
                                            {{"op", "phase"}, {"phase", "verify"}},
                                            {{"op", "total"}, {"n", 100}},
                                            {{"op", "sleep"}, {"ms", 120}},
                                            {{"op", "mark"}},
                                            {{"op", "advance"}, {"n", 150}},
                                            {{"op", "advance"}, {"n", 5}},
                                            {{"op", "sleep"}, {"ms", 50}},
                                            {{"op", "advance"}, {"n", 5}},
                                            {{"op", "mark"}},
                                            {{"op", "current"}, {"name", "b.txt"}},
                                            {{"op", "candidate"}, {"done", 1}, {"total", 3}},
                                        });
    const auto events = wait_ended(*app, {id});
    std::vector<json> seen;
    for (const auto& e : events) {
        if (e["payload"].value("job_id", "") == id && e["event"] != "job://done")
            seen.push_back({e["event"], e["payload"]});
    }
    // A machine too busy to keep the three advances within 100 ms lets the last one through; the
    // second mark counts from before the first of them.
    const json marks = end_of(events, id)["payload"]["outcome"]["marks"];
    ASSERT_EQ(marks.size(), 2u);
    // The limit is 95 and not 100 to leave a little room for timers: nearer than that to the
    // spacing, the last advance may or may not have been let through, and the exact list below
    // would be a matter of luck.
    if (marks[1].get<int>() >= 95) {
        GTEST_SKIP() << "the two advances came " << marks[1] << " ms apart";
    }
    auto progress = [&](json phase, int done, int total, std::string current) {
        return json{"job://progress",
                    {{"job_id", id}, {"phase", phase}, {"done", done}, {"total", total}, {"current", current}}};
    };
    EXPECT_EQ(seen, (std::vector<json>{
                        progress(nullptr, 0, 0, ""),
                        progress("verify", 0, 100, ""),
                        progress("verify", 150, 100, ""), // past the total, as reported
                        {"job://candidate", {{"job_id", id}, {"done", 1}, {"total", 3}}},
                        progress("verify", 160, 100, "b.txt"), // the two later advances came out with the flush
                    }));
}

TEST_F(Jobs, TheTaskbarShowsProgressAndClearsWithTheLastJob) {
    const auto log = data_ / "monitor.log";
    std::filesystem::create_directories(data_.path());
    // Spawned ahead of the program, so that its log can take in the first state the program sends.
    pid_t monitor =
        spawn_child({"dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                    DesktopSession::shared().env(), log);
    auto app = start(parallel(2));
    // The 120 ms sleep puts the advance past the 100 ms spacing since the total's event, so 2 of 4
    // goes out by itself as 50 % while the job is still held at latch "b".
    const std::string first = script(*app, {{{"op", "total"}, {"n", 4}},
                                            latch("a"),
                                            {{"op", "sleep"}, {"ms", 120}},
                                            {{"op", "advance"}, {"n", 2}},
                                            latch("b")});
    const std::string second = script(*app, {latch("c")});
    // The launcher's states in the order they went out: "50" for 50 %, "-" for cleared.
    auto states = [&] {
        std::vector<std::string> out;
        const std::string text = slurp(log);
        // One turn for each signal in the monitor's log. "double " is 7 characters long and
        // "boolean " 8, hence the offsets to their values; 0.5 becomes 0.5 * 100 + 0.5 = 50.5 and
        // is cut to "50". A last signal whose lines are not all written yet ends the loop and is
        // picked up by the next call.
        for (std::size_t at = text.find("member=Update"); at != std::string::npos;
             at = text.find("member=Update", at + 1)) {
            const auto d = text.find("double ", at);
            const auto b = text.find("boolean ", at);
            if (d == std::string::npos || b == std::string::npos)
                break;
            const bool visible = text.compare(b + 8, 4, "true") == 0;
            out.push_back(visible ? std::to_string(static_cast<int>(std::stod(text.substr(d + 7)) * 100 + 0.5)) : "-");
        }
        return out;
    };
    // Returns the states even when fewer than n arrived in time, so the comparison in the test
    // prints what did come.
    auto wait_states = [&](std::size_t n) {
        test::eventually([&] { return states().size() >= n; });
        return states();
    };
    EXPECT_EQ(wait_states(1), (std::vector<std::string>{"0"}));
    open_latch(*app, "a");
    EXPECT_EQ(wait_states(2), (std::vector<std::string>{"0", "50"}));
    open_latch(*app, "b");
    wait_ended(*app, {first});
    // Checking that something does not happen needs time in which it could: a wrong clearing after
    // the first job's end would reach the log in this pause.
    std::this_thread::sleep_for(300ms);
    // The second job still runs: nothing is cleared. Its own end clears the bar.
    const auto before = states();
    EXPECT_EQ(std::count(before.begin(), before.end(), "-"), 0);
    open_latch(*app, "c");
    wait_ended(*app, {second});
    // States sent close together may reach the launcher as the newest alone.
    auto after = states();
    test::eventually([&] {
        after = states();
        return !after.empty() && after.back() == "-";
    });
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "-");
    // One clearing for the two jobs, so the end of the first must not have sent one that merely
    // arrived late.
    EXPECT_EQ(std::count(after.begin(), after.end(), "-"), 1);
    // This data folder is not the per-user one, so the instance has an id of its own; the
    // launcher it names is still the installed entry.
    const std::string text = slurp(log);
    // Counts the signals afresh in the raw log while checking the name in each. The comparison
    // with the number of states at the end makes sure that none was left unchecked and that none
    // followed the clearing.
    std::size_t named = 0;
    for (std::size_t at = text.find("member=Update"); at != std::string::npos; at = text.find("member=Update", at + 1)) {
        const auto q = text.find("string \"", at);
        ASSERT_NE(q, std::string::npos) << text;
        // The offset 8 skips `string "`, and the length runs to the next quotation mark.
        EXPECT_EQ(text.substr(q + 8, text.find('"', q + 8) - q - 8), "application://com.kesrazip.app.desktop");
        ++named;
    }
    EXPECT_EQ(named, after.size());
    stop_child(monitor);
}

TEST_F(Jobs, RegistrationsFromFourThreadsWhileJobsEndGiveOneEndEachInOrder) {
    auto app = start(parallel(4));
    const json ids = app->invoke("test_race", {{"count", 2000}, {"threads", 4}}, {.within = 120s})["value"];
    ASSERT_TRUE(ids.is_array());
    ASSERT_EQ(ids.size(), 2000u);
    std::vector<std::string> all(ids.begin(), ids.end());
    const auto events = wait_ended(*app, all, 120s);
    // Grouped in one pass, because names_of() walks the whole list for one id, and 2000 such walks
    // over the events of 2000 jobs would be slow.
    std::map<std::string, std::vector<std::string>> by_job;
    std::map<std::string, json> outcomes;
    for (const auto& e : events) {
        const std::string id = e["payload"].value("job_id", "");
        by_job[id].push_back(e["event"]);
        if (e["event"] == "job://done")
            outcomes[id] = e["payload"]["outcome"];
    }
    for (const auto& id : all) {
        const auto& names = by_job[id];
        SCOPED_TRACE(id);
        ASSERT_EQ(std::count(names.begin(), names.end(), "job://done"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "job://error"), 0);
        EXPECT_EQ(names.back(), "job://done");
        const auto queued = std::find(names.begin(), names.end(), "job://queued");
        const auto started = std::find(names.begin(), names.end(), "job://started");
        // Queued first when at all, started only after it.
        if (queued != names.end()) {
            // Together with the check after the block, this ties the two events to each other: a
            // queued job must also have started, and a job with a started event must have been
            // queued. With queued in first place, started can only come later.
            EXPECT_EQ(queued, names.begin());
            EXPECT_NE(started, names.end());
        }
        EXPECT_TRUE(started == names.end() || queued != names.end());
        // Holds for jobs that waited first as well as for those that ran at once: none may report
        // a waiting status from inside its run.
        EXPECT_EQ(outcomes[id]["status"], json::array({"running"}));
    }
    EXPECT_EQ(app->value("test_jobs_state")["controls"], 0);
}

// ---- Questions ----

// The first event of the window with this name and job, or null.
json first_event(const std::vector<json>& events, const std::string& name, const std::string& id) {
    // Gives null when there is no such event yet, which is what the waits below test for before
    // they let a test go on.
    for (const auto& e : events) {
        if (e["event"] == name && e["payload"].is_object() && e["payload"].value("job_id", "") == id)
            return e;
    }
    return nullptr;
}

TEST_F(Jobs, WithTheMainWindowOpenItsPageAsksAndAnswers) {
    auto app = start();
    const std::string id = script(
        *app, {{{"op", "confirm"}, {"count", 70000}, {"exact", false}}, {{"op", "conflict"}, {"name", "a.txt"}}});
    app->value("test_describe", {{"jobId", id}, {"title", "a.zip"}, {"inputs", {"/in/a.zip"}}, {"owner", "main"}});
    auto events = app->wait_events([&](const auto& seen) { return !first_event(seen, "job://confirm", id).is_null(); });
    EXPECT_EQ(first_event(events, "job://confirm", id)["payload"],
              (json{{"job_id", id}, {"count", 70000}, {"exact", false}}));
    // The question is in the job's view and row; no window is sent "panel://take".
    const json views = app->value("jobs_snapshot");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["confirm"], (json{{"count", 70000}, {"exact", false}}));
    EXPECT_EQ(views[0]["title"], "a.zip");
    const json rows = app->value("mini_progress");
    ASSERT_EQ(rows["rows"].size(), 1u);
    // The job itself has started; its row counts as waiting because a question stands open.
    EXPECT_EQ(rows["rows"][0]["waiting"], true);
    // The question went to the main window, which is open and owns the job, so no quick window may
    // have been created for it.
    EXPECT_EQ(app->value("test_window", {{"op", "facts"}, {"label", "quick"}})["exists"], false);
    EXPECT_EQ(app->invoke("job_confirm", {{"jobId", id}, {"proceed", true}}, {.via = "page"})["value"], nullptr);
    // A second answer finds nothing to answer.
    EXPECT_EQ(app->invoke("job_confirm", {{"jobId", id}, {"proceed", false}}, {.via = "page"})["value"], nullptr);
    events = app->wait_events([&](const auto& seen) { return !first_event(seen, "job://conflict", id).is_null(); });
    EXPECT_EQ(first_event(events, "job://conflict", id)["payload"], (json{{"job_id", id}, {"name", "a.txt"}}));
    // A choice that is none of the three is the shell's argument error and changes nothing.
    const json bad = app->invoke("job_conflict", {{"jobId", id}, {"choice", "Skip"}, {"all", true}}, {.via = "page"});
    EXPECT_EQ(bad["error"],
              "invalid args `choice` for command `job_conflict`: expected one of `overwrite`, `keep_both`, `skip`");
    EXPECT_EQ(app->value("jobs_snapshot")[0]["conflict"], (json{{"name", "a.txt"}}));
    // The choice may also come as an object with the name as its only key and null as its value;
    // the outcome below shows that it is taken as plain "skip".
    EXPECT_EQ(app->invoke("job_conflict", {{"jobId", id}, {"choice", {{"skip", nullptr}}}, {"all", true}},
                          {.via = "page"})["ok"],
              true);
    events = wait_ended(*app, {id});
    // The confirm answer is true, so the later answer of false was dropped and did not replace it
    // or carry over to the next question.
    EXPECT_EQ(end_of(events, id)["payload"]["outcome"]["answers"],
              (json{{{"confirm", true}}, {{"choice", "skip"}, {"all", true}}}));
    for (const auto& e : events)
        EXPECT_NE(e["event"], "panel://take");
}

TEST_F(Jobs, WithoutAWindowForTheJobTheQuickWindowOpensAndTakesTheQuestion) {
    auto app = start();
    // The latch keeps the question back until the main window is gone; asked earlier, it would
    // find that window still open.
    const std::string id = script(*app, {latch("go"), {{"op", "confirm"}, {"count", 5}, {"exact", true}}});
    app->value("test_window", {{"op", "close"}, {"label", "main"}});
    test::eventually([&] { return app->value("test_window", {{"op", "facts"}, {"label", "main"}})["exists"] != true; });
    // The job keeps the program alive without a window.
    ASSERT_TRUE(app->wait_log(" exit-postponed jobs=1")) << app->process_log();
    open_latch(*app, "go");
    json taken;
    test::eventually([&] {
        // Reports with an empty job list are skipped, as the quick window may report before it has
        // a job to show. Only one that holds the question ends the wait.
        for (const auto& r : app->reports()) {
            if (r.value("scenario", "") == "panel" && r["label"] == "quick" && !r["data"]["jobs"].empty())
                taken = r["data"]["jobs"];
        }
        return !taken.is_null();
    });
    ASSERT_TRUE(taken.is_array()) << app->output();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["job_id"], id);
    EXPECT_EQ(taken[0]["confirm"], (json{{"count", 5}, {"exact", true}}));
    EXPECT_EQ(app->invoke("job_confirm", {{"jobId", id}, {"proceed", false}}, {.label = "quick", .via = "page"})["ok"],
              true);
    // The quick window's page came up after the question went out; it took it from the panel.
    const auto quick = app->wait_events([&](const auto& seen) { return ended(seen, id); }, 30s, "quick");
    EXPECT_EQ(end_of(quick, id)["payload"]["outcome"]["answers"], (json{{{"confirm", false}}}));
}

TEST_F(Jobs, CancellingDuringAConflictAnswersKeepBothWithinATurn) {
    auto app = start();
    // The view step runs after the conflict has been answered, so its outcome shows what is left
    // in the job's view and row at that point.
    const std::string id = script(*app, {{{"op", "conflict"}, {"name", "b.txt"}}, {{"op", "view"}}});
    app->value("test_describe", {{"jobId", id}, {"title", "b"}, {"inputs", json::array()}, {"owner", "main"}});
    app->wait_events([&](const auto& seen) { return !first_event(seen, "job://conflict", id).is_null(); });
    EXPECT_EQ(app->value("jobs_snapshot")[0]["conflict"], (json{{"name", "b.txt"}}));
    EXPECT_EQ(app->value("mini_progress")["rows"][0]["waiting"], true);
    app->value("test_cancel", {{"jobId", id}});
    const auto events = wait_ended(*app, {id});
    const json outcome = end_of(events, id)["payload"]["outcome"];
    ASSERT_EQ(outcome["answers"].size(), 1u);
    EXPECT_EQ(outcome["answers"][0]["choice"], "keep_both");
    // The answer that stands in for the user covers this one conflict and is not extended to later
    // ones.
    EXPECT_EQ(outcome["answers"][0]["all"], false);
    EXPECT_LE(outcome["answers"][0]["msAfterCancel"].get<int>(), 300);
    // The cancel must clear the question from the view and the waiting mark from the row;
    // otherwise a window would go on showing a question that has been answered.
    EXPECT_EQ(outcome["view"], (json{{"conflict", nullptr}, {"confirm", false}, {"waiting", false}}));
}

TEST_F(Jobs, APanelThatGivesItsJobsBackHasTheirQuestionsMovedAfterFiveSeconds) {
    auto app = start();
    const std::string id = script(*app, {latch("go"), {{"op", "conflict"}, {"name", "c.txt"}}});
    app->value("test_window", {{"op", "close"}, {"label", "main"}});
    ASSERT_TRUE(app->wait_log(" exit-postponed jobs=1")) << app->process_log();
    open_latch(*app, "go");
    auto panels = [&] {
        std::vector<json> out;
        for (const auto& r : app->reports()) {
            if (r.value("scenario", "") == "panel" && r["label"] == "quick" && !r["data"]["jobs"].empty())
                out.push_back(r["data"]);
        }
        return out;
    };
    test::eventually([&] { return !panels().empty(); });
    ASSERT_EQ(panels().size(), 1u) << app->output();
    EXPECT_EQ(panels()[0]["jobs"][0]["conflict"], (json{{"name", "c.txt"}}));
    // Wall-clock milliseconds, because the time is compared with the "t" that the page puts in its
    // report. Taken before the first release, so the calls themselves can only lengthen the
    // measured delay.
    const auto released_at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Given back twice: one notice entry. The quick window stays open.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(app->invoke("panel_release", {{"jobIds", {id}}}, {.label = "quick", .via = "page"})["ok"], true);
    }
    EXPECT_EQ(app->value("test_jobs_state")["pendingNotices"], 1);
    EXPECT_EQ(app->invoke("panel_release", {{"jobIds", {"x"}}}, {.label = "quick", .via = "page"})["error"],
              "invalid args `jobIds` for command `panel_release`: expected a list of UUIDs");
    test::eventually([&] { return panels().size() >= 2; });
    ASSERT_GE(panels().size(), 2u);
    const auto moved_at = panels()[1]["t"].get<std::int64_t>();
    // The bounds are loose around five seconds: 100 ms early for rounding between two clocks, four
    // seconds late for a busy machine and for the page's report to arrive.
    EXPECT_GE(moved_at - released_at, 4900);
    EXPECT_LT(moved_at - released_at, 9000);
    EXPECT_EQ(panels()[1]["jobs"][0]["conflict"], (json{{"name", "c.txt"}}));
    // Routed to the quick window again: its notice entry went with it.
    EXPECT_EQ(app->value("test_jobs_state")["pendingNotices"], 0);
    EXPECT_EQ(app->invoke("job_conflict", {{"jobId", id}, {"choice", "overwrite"}, {"all", false}},
                          {.label = "quick", .via = "page"})["ok"],
              true);
    const auto quick = app->wait_events([&](const auto& seen) { return ended(seen, id); }, 30s, "quick");
    EXPECT_EQ(end_of(quick, id)["payload"]["outcome"]["answers"][0]["choice"], "overwrite");
}

// ---- The queue file across ends and crashes ----

class JobsQueue : public Jobs {
protected:
    void SetUp() override {
        // A fatal failure in the base's SetUp returns only from that function, so the inputs are
        // still written; gtest skips the test body all the same.
        Jobs::SetUp();
        for (int i = 0; i < 3; ++i) {
            inputs_.write("in" + std::to_string(i) + "/a.txt", "first file of input " + std::to_string(i) + "\n");
            inputs_.write("in" + std::to_string(i) + "/sub/b.bin", std::string(70000, static_cast<char>('a' + i)));
        }
    }

    std::string input(int i) const { return (inputs_ / ("in" + std::to_string(i))).string(); }
    std::filesystem::path file() const { return data_ / "work" / "queue.json"; }
    std::vector<json> records() const {
        // Parsed without exceptions: a file that is broken gives a discarded value, which is no
        // array, and so an empty list. The size checks in the tests then fail with a count and not
        // with an exception.
        const json list = json::parse(slurp(file()), nullptr, false);
        return list.is_array() ? std::vector<json>(list.begin(), list.end()) : std::vector<json>{};
    }

    std::string compress(DesktopApp& app, int i) {
        const json id = app.value("test_compress_start", {{"paths", {input(i)}}, {"outDir", out_.path().string()}});
        EXPECT_TRUE(id.is_string()) << app.output();
        return id.is_string() ? id.get<std::string>() : std::string();
    }

    // A queue of three compress jobs behind a job that never ends, as the file holds them.
    std::vector<std::string> three_waiting(DesktopApp& app) {
        // Takes the one slot of the queue and is not let go, so the three compress jobs stay
        // waiting. It runs and has no replay, which is why the file holds three records and not
        // four. It needs a program started with a limit of one.
        script(app, {latch("never")});
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(compress(app, i));
        return ids;
    }

    // After a restart: the notice, the rerun of the three records with new ids, their archives.
    void expect_three_rerun(DesktopApp& app, const std::vector<std::string>& old_ids) {
        EXPECT_EQ(app.value("test_notice"), (json{{"interrupted", 0}, {"recovered", 0}, {"not_run", 3}}));
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_EQ(app.value("test_jobs_state")["interrupted"], json::array({"compress", "compress", "compress"}));
        // The first rerun uses up the records and the second finds none, so asking twice cannot
        // run the same work twice.
        EXPECT_EQ(app.value("queue_rerun")["started"], 3);
        EXPECT_EQ(app.value("queue_rerun")["started"], 0);
        // The instance is fresh and runs no other jobs, so counting done events is enough here;
        // the new ids are not known beforehand.
        const auto events = app.wait_events([](const auto& seen) {
            return std::count_if(seen.begin(), seen.end(), [](const json& e) { return e["event"] == "job://done"; }) ==
                   3;
        });
        std::set<std::string> outputs;
        for (const auto& e : events) {
            if (e["event"] != "job://done")
                continue;
            EXPECT_EQ(std::count(old_ids.begin(), old_ids.end(), e["payload"]["job_id"].get<std::string>()), 0);
            // A set, so two jobs that wrote to the same archive would leave fewer than three
            // entries. The inputs share one output folder, which makes that possible.
            outputs.insert(e["payload"]["outcome"]["output"].get<std::string>());
        }
        ASSERT_EQ(outputs.size(), 3u);
        for (const auto& archive : outputs) {
            const pid_t check = spawn_child({"7zz", "t", archive}, DesktopSession::shared().env(), out_ / "7zz.log");
            EXPECT_EQ(wait_child(check, 60s), 0) << slurp(out_ / "7zz.log");
        }
    }

    TempDir inputs_;
    TempDir out_;
};

TEST_F(JobsQueue, WaitingWorkKilledWithTheProgramIsCountedOnceAndRunsAgain) {
    std::vector<std::string> old_ids;
    {
        auto app = start(queue(1));
        old_ids = three_waiting(*app);
        ASSERT_EQ(records().size(), 3u);
        EXPECT_EQ(records()[0]["replay"]["paths"], json::array({input(0)}));
        EXPECT_EQ(records()[2]["replay"]["opts"], (json{{"out_dir", out_.path().string()}}));
        app->kill_now();
    }
    {
        auto app = start(queue(1));
        expect_three_rerun(*app, old_ids);
    }
    // A third start after the rerun: the count is still 3 and not 6, and nothing is left to run,
    // so neither the restart nor the rerun has recorded the same work again.
    auto again = start(queue(1));
    EXPECT_EQ(again->value("test_notice")["not_run"], 3);
    EXPECT_EQ(again->value("queue_rerun")["started"], 0);
}

TEST_F(JobsQueue, AKillBetweenWriteAndRenameLeavesTheOldFileWhole) {
    std::vector<std::string> old_ids;
    {
        std::filesystem::create_directories(data_.path());
        std::ofstream(data_ / "settings.json") << queue(1).dump();
        // The three waiting jobs write the queue file once each; the fourth write, caused by the
        // extra compress job below, is the one the program dies in, before the rename.
        DesktopApp app({.scenario = "driver", .env = {"KESRA_TEST_KILL_AT=written:4"}, .data_dir = data_.path()});
        ASSERT_TRUE(app.wait_report("driver-ready").is_object()) << app.output();
        old_ids = three_waiting(app);
        ASSERT_EQ(records().size(), 3u);
        (void)app.invoke("test_compress_start", {{"paths", {input(0)}}, {"outDir", out_.path().string()}},
                         {.within = 5s});
        // 128 plus the signal number is the usual way to report death by a signal, here 128 + 9 =
        // 137. A program that had ended by itself would give another number.
        EXPECT_EQ(app.wait_exit(30s), 128 + SIGKILL);
    }
    // The file is the old one, complete; the new one waits beside it unrenamed.
    EXPECT_EQ(records().size(), 3u);
    const json temp = json::parse(slurp(file().string() + ".tmp"), nullptr, false);
    // The temporary file parses and holds all four records, so it had been written completely
    // before the rename was due. The restart below still counts three: it goes by the queue file
    // and leaves the other out.
    EXPECT_EQ(temp.size(), 4u);
    auto app = start(queue(1));
    expect_three_rerun(*app, old_ids);
}

TEST_F(JobsQueue, AKillAfterSetUpReadTheFileLosesNothing) {
    // The file as a run with three waiting compress jobs left it.
    std::string text = "[";
    for (int i = 0; i < 3; ++i) {
        text += (i ? "," : "") +
                json{{"v", 1},
                     {"replay",
                      {{"kind", "compress"}, {"opts", {{"out_dir", out_.path().string()}}}, {"paths", {input(i)}}}},
                     {"accepted_at", "2026-01-01T00:00:00.000000Z"}}
                    .dump();
    }
    text += "]";
    data_.write("work/queue.json", text);
    {
        // Built directly and not through start(), which waits for the ready report; this instance
        // is killed while it is still setting up.
        DesktopApp app({.scenario = "driver", .env = {"KESRA_TEST_KILL_AT=read:1"}, .data_dir = data_.path()});
        EXPECT_EQ(app.wait_exit(30s), 128 + SIGKILL) << app.output();
    }
    // Compared byte for byte: reading the file must neither remove nor rewrite it, or a kill at
    // this point would lose the records before they are counted.
    EXPECT_EQ(slurp(file()), text);
    auto app = start(queue(1));
    // No ids to compare with, since the file was written by the test and no earlier run of these
    // jobs exists.
    expect_three_rerun(*app, {});
}

TEST_F(JobsQueue, WithTheLedgerClosedTheRecordsStayInTheFileUntilALedgerCountsThem) {
    data_.write("work/queue.json",
                "[" + std::string(R"({"replay":{"kind":"extract","path":"/a.zip"},"accepted_at":"t"},)") +
                    R"({"replay":{"kind":"extract","path":"/b.zip"},"accepted_at":"t"},)" +
                    R"({"replay":{"kind":"extract","path":"/c.zip"},"accepted_at":"t"}])");
    data_.write("kesra.db", std::string(8192, 'x'));
    const std::string kept = slurp(file());
    auto app = start(queue(1));
    EXPECT_EQ(app->value("test_notice"), nullptr);
    EXPECT_EQ(slurp(file()), kept);
    // The three records are known to the program and stay in the file as well, because without a
    // ledger they have not been counted.
    EXPECT_EQ(app->value("test_jobs_state")["interrupted"].size(), 3u);
    // A waiting job of this run comes first; the three stay after it.
    script(*app, {latch("never")});
    // A new waiting job makes the program rewrite the file, which is where the uncounted records
    // could get lost. Its own record goes in front, and the old three follow in their order.
    script(*app, json::array(), {{"replay", true}, {"paths", {"/now"}}});
    ASSERT_EQ(records().size(), 4u);
    EXPECT_EQ(records()[0]["replay"]["paths"], json::array({"/now"}));
    EXPECT_EQ(records()[3]["replay"]["path"], "/c.zip");
    // A ledger that opens counts them once and lets them go from the file.
    std::filesystem::remove(data_ / "kesra.db");
    // With the broken file removed, the reopened ledger takes over the three records. Only the job
    // that waits now stays in the queue file, as it has not been interrupted.
    EXPECT_EQ(app->value("test_ledger_reopen"), true);
    EXPECT_EQ(app->value("test_notice"), (json{{"interrupted", 0}, {"recovered", 0}, {"not_run", 3}}));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["replay"]["paths"], json::array({"/now"}));
    // Reopening again must not count the three a second time: 3 and not 6.
    EXPECT_EQ(app->value("test_ledger_reopen"), true);
    EXPECT_EQ(app->value("test_notice")["not_run"], 3);
}

TEST_F(JobsQueue, ATypedPasswordArchiveAndAQueuedOneBothTestWith7zz) {
    auto app = start(queue(1));
    const std::string queued_first = compress(*app, 0);
    const json typed = app->value(
        "test_compress_start", {{"paths", {input(1)}}, {"outDir", out_.path().string()}, {"password", "s3cret pass"}});
    ASSERT_TRUE(typed.is_string());
    const auto events = wait_ended(*app, {queued_first, typed.get<std::string>()}, 60s);
    EXPECT_FALSE(std::filesystem::exists(file()));
    const json plain = end_of(events, queued_first)["payload"];
    const json secret = end_of(events, typed.get<std::string>())["payload"];
    ASSERT_EQ(plain["outcome"]["encrypted"], false) << plain.dump();
    ASSERT_EQ(secret["outcome"]["encrypted"], true) << secret.dump();
    // The input folder itself, its a.txt, its sub folder and the b.bin in it make four entries, so
    // folders are counted too.
    EXPECT_EQ(secret["outcome"]["entries"], 4);
    const pid_t a =
        spawn_child({"7zz", "t", plain["outcome"]["output"]}, DesktopSession::shared().env(), out_ / "a.log");
    EXPECT_EQ(wait_child(a, 60s), 0) << slurp(out_ / "a.log");
    // 7zz takes the password joined to -p with no space between. The whole switch is one argument
    // of its own, so the space inside the password needs no quoting.
    const pid_t b = spawn_child({"7zz", "t", "-ps3cret pass", secret["outcome"]["output"]},
                                DesktopSession::shared().env(), out_ / "b.log");
    EXPECT_EQ(wait_child(b, 60s), 0) << slurp(out_ / "b.log");
}

} // namespace
} // namespace kesra::test
