// The job views without a window: the time estimate and the rows of the small progress window,
// the JobView's JSON, display names, and how a job's reporter keeps its progress row.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "jobs/job_events.hpp"
#include "jobs/views.hpp"

namespace kesra::app {
namespace {

using namespace std::chrono_literals;

// A state with a job system of its own, as set-up gives the program's.
struct JobsState : AppState {
    JobsState() { jobs = std::make_shared<JobSystem>(); }
};

Uuid id_of(int n) {
    Uuid id = *Uuid::parse("00000000-0000-4000-8000-000000000000");
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

TEST(MiniProgress, TheTimeLeftOnlyOnceItMeansSomething) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        double elapsed;
        std::optional<std::uint64_t> eta;
    };
    const std::vector<Case> cases = {
        {10, 30, 4.0, 8},   // 2.5 a second, 20 left
        {10, 30, 1.5, {}},  // under two seconds of work
        {10, 30, 2.0, 4},   // two seconds exactly counts
        {29, 30, 10.0, {}}, // about 0.34 s left
        {1, 2, 1e9, 1000000000},
        {0, 30, 10.0, {}},  // nothing done yet
        {30, 30, 10.0, {}}, // all done
        {40, 30, 10.0, {}}, // past the total
        {5, 0, 10.0, {}},   // no total
        {1, 3, 2.5, 5},     // 5.0 exactly stays 5
        {3, 10, 2.0, 5},    // 4.67 rounds up
        {1, std::numeric_limits<std::uint64_t>::max(), 1e300, std::numeric_limits<std::uint64_t>::max()},
        {10, 30, -1.0, {}}, // a start after now counts as no time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total) + " after " + std::to_string(c.elapsed));
        EXPECT_EQ(mini_progress_eta(c.done, c.total, c.elapsed), c.eta);
    }
}

TEST(MiniProgress, TheThreeOldestRowsOfTheMainWindowAndHowManyMore) {
    JobsState state;
    JobSystem& jobs = *state.jobs;
    EXPECT_EQ(mini_progress_text(jobs, std::chrono::steady_clock::now()), R"({"rows":[],"more":0})");
    // Six rows added in the order 5 4 3 0 1 2, 0 and 1 at the same instant (the id's bytes decide),
    // 3 not described by the main window.
    const auto base = std::chrono::steady_clock::now();
    const std::map<int, std::chrono::milliseconds> added = {{5, 0ms},    {4, 1000ms}, {3, 1500ms},
                                                            {0, 2000ms}, {1, 2000ms}, {2, 3000ms}};
    for (const auto& [n, at] : added) {
        jobs_panel_insert(jobs, id_of(n), "compress");
        jobs_panel_describe(jobs, id_of(n), "job " + std::to_string(n), n != 3);
    }
    {
        auto& rows = jobs.rows;
        const std::lock_guard lock(rows.mutex);
        for (const auto& [n, at] : added) {
            ProgressRow& row = rows.rows[id_of(n)];
            row.added_at = base + at;
            row.started_at = base;
        }
        rows.rows[id_of(5)].done = 10;
        rows.rows[id_of(5)].total = 30;
        rows.rows[id_of(5)].phase = JobPhase::hash;
        rows.rows[id_of(4)].queued = true;
        rows.rows[id_of(4)].waiting = true;
    }
    const std::string text = mini_progress_text(jobs, base + 4s);
    EXPECT_EQ(
        text,
        R"({"rows":[)"
        R"({"job_id":"00000000-0000-4000-8000-000000000005","kind":"compress","title":"job 5","phase":"hash","done":10,"total":30,"eta_secs":8,"waiting":false,"queued":false},)"
        R"({"job_id":"00000000-0000-4000-8000-000000000004","kind":"compress","title":"job 4","phase":null,"done":0,"total":0,"eta_secs":null,"waiting":true,"queued":true},)"
        R"({"job_id":"00000000-0000-4000-8000-000000000000","kind":"compress","title":"job 0","phase":null,"done":0,"total":0,"eta_secs":null,"waiting":false,"queued":false}],)"
        R"("more":2})");
    for (int n = 0; n <= 5; ++n)
        jobs_panel_remove(state, id_of(n));
    EXPECT_EQ(mini_progress_text(jobs, base), R"({"rows":[],"more":0})");
}

TEST(JobViews, ViewJsonAndDescribingOnlyRegisteredJobs) {
    JobSystem jobs;
    const Uuid id = id_of(9);
    EXPECT_FALSE(describe_job(jobs, id, "t", {"/a"}, "main"));
    jobs_set_status(jobs, id, "extract", true);
    EXPECT_TRUE(describe_job(jobs, id, "a.zip", {"/in/a.zip", "/in/b.zip"}, "main"));
    EXPECT_TRUE(describe_job(jobs, id, "again", {}, std::nullopt));
    {
        auto& table = jobs.table;
        const std::lock_guard lock(table.mutex);
        JobView& view = table.views.at(id);
        EXPECT_EQ(view.inputs, (std::vector<std::string>{"/in/a.zip", "/in/b.zip"}));
        EXPECT_EQ(view.owner_label, std::nullopt);
        EXPECT_EQ(json_text(job_view_to_json(view)),
                  R"({"job_id":"00000000-0000-4000-8000-000000000009","kind":"extract","title":"again",)"
                  R"("inputs":["/in/a.zip","/in/b.zip"],"status":"waiting","confirm":null,"conflict":null})");
        view.confirm = ConfirmQuestion{70000, false};
        view.conflict = "a.txt";
        EXPECT_EQ(json_text(job_view_to_json(view)),
                  R"({"job_id":"00000000-0000-4000-8000-000000000009","kind":"extract","title":"again",)"
                  R"("inputs":["/in/a.zip","/in/b.zip"],"status":"waiting","confirm":{"count":70000,"exact":false},)"
                  R"("conflict":{"name":"a.txt"}})");
    }
    jobs_table_remove(jobs, id);
    EXPECT_EQ(jobs_snapshot_text(jobs), "[]");
}

// Two states in one process keep their jobs apart: a view, a row and a hand-over to the panel in
// one are not seen by the other.
TEST(JobViews, TwoStatesShareNoJobs) {
    JobsState first;
    JobsState second;
    const Uuid id = id_of(11);
    jobs_set_status(*first.jobs, id, "compress", false);
    jobs_panel_insert(*first.jobs, id, "compress");
    jobs_panel_describe(*first.jobs, id, "a.zip", true);
    first.jobs->panel.ids.push_back(id);
    EXPECT_NE(jobs_snapshot_text(*first.jobs), "[]");
    EXPECT_NE(mini_progress_text(*first.jobs, std::chrono::steady_clock::now()), R"({"rows":[],"more":0})");
    EXPECT_EQ(jobs_snapshot_text(*second.jobs), "[]");
    EXPECT_EQ(mini_progress_text(*second.jobs, std::chrono::steady_clock::now()), R"({"rows":[],"more":0})");
    EXPECT_EQ(panel_take_jobs_text(*second.jobs), "[]");
    EXPECT_FALSE(describe_job(*second.jobs, id, "b.zip", {}, std::nullopt));
    jobs_panel_remove(second, id);
    EXPECT_NE(mini_progress_text(*first.jobs, std::chrono::steady_clock::now()), R"({"rows":[],"more":0})");
    EXPECT_NE(panel_take_jobs_text(*first.jobs), "[]");
}

TEST(JobViews, DisplayNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/a.zip", "a.zip"},
        {"/home/u/dir/", "dir"},
        {"/home/u/dir/.", "dir"},
        {"a", "a"},
        {"/", "/"},
        {"/home/..", "/home/.."},
        {"", ""},
        {"/x/caf\xe9", "caf\xef\xbf\xbd"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(path_display_name(path), name) << path;
}

TEST(JobEventsRow, ProgressMovesTheRowAndAPhaseChangeRestartsItsClock) {
    JobsState state;
    const Uuid id = id_of(20);
    jobs_panel_insert(*state.jobs, id, "compress");
    auto started_at = [&] {
        auto& rows = state.jobs->rows;
        const std::lock_guard lock(rows.mutex);
        return rows.rows.at(id).started_at;
    };
    auto row = [&] {
        auto& rows = state.jobs->rows;
        const std::lock_guard lock(rows.mutex);
        return rows.rows.at(id);
    };
    const auto inserted = started_at();
    JobEvents events(state, id, std::make_shared<JobControl>());
    events.set_total(50); // no phase to none: no change
    EXPECT_EQ(started_at(), inserted);
    EXPECT_EQ(row().total, 50u);
    std::this_thread::sleep_for(5ms);
    events.set_phase(JobPhase::verify); // no event, the row keeps its phase
    EXPECT_EQ(row().phase, std::nullopt);
    events.advance(60); // within 100 ms of the start: held back
    EXPECT_EQ(row().done, 0u);
    events.flush();
    const auto verified = started_at();
    EXPECT_GT(verified, inserted);
    EXPECT_EQ(row().phase, JobPhase::verify);
    EXPECT_EQ(row().done, 60u); // past the total, as reported
    std::this_thread::sleep_for(5ms);
    events.set_total(7); // the same phase: the clock stays
    EXPECT_EQ(started_at(), verified);
    EXPECT_EQ(row().done, 0u);
    jobs_panel_remove(state, id);
    events.flush(); // a row that went is skipped
}

TEST(JobEventsRow, TheTaskbarPercentage) {
    EXPECT_EQ(progress_percent(0, 0), 0u);
    EXPECT_EQ(progress_percent(5, 0), 0u);
    EXPECT_EQ(progress_percent(1, 3), 33u);
    EXPECT_EQ(progress_percent(2, 3), 66u);
    EXPECT_EQ(progress_percent(9, 3), 100u);
    EXPECT_EQ(
        progress_percent(std::numeric_limits<std::uint64_t>::max() / 2, std::numeric_limits<std::uint64_t>::max()),
        50u);
}

} // namespace
} // namespace kesra::app
