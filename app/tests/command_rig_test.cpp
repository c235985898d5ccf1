// Commands through the door in process, over a real ledger: exact reply texts, refusals, events, a
// task row waited for, the lock gate and the context's clock.
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commands/context.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "jobs/queue_file.hpp"
#include "jobs/registry.hpp"
#include "kesra/extract.hpp"
#include "kesra/wire.hpp"
#include "state/pending_saves.hpp"
#include "support/command_rig.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using test::CommandRig;

// The interrupted extraction a replay starts: a job that runs until the test lets it end.
struct HeldJob {
    // Guards `id`, which the starter writes and the test body reads. The future needs no such
    // guard, since the job waits on a copy of its own.
    std::mutex mutex;
    // Can be fulfilled once; a second `set_value` on the same promise throws. One test may release
    // the job, and just one time.
    std::promise<void> release;
    // Must stay below `release`: members are initialised in the order of their declaration, and
    // this one takes its future from the promise.
    std::shared_future<void> released = release.get_future().share();
    std::optional<Uuid> id;
};

HeldJob& held() {
    // Made on first use and not deleted, so a thread that is still busy with it when the process
    // ends does not meet a destroyed mutex.
    static HeldJob* h = new HeldJob;
    return *h;
}

// The starter that `queue_rerun` calls for kind "extract". An empty result means the job was
// started; an error means this replay could not be.
std::optional<ErrorDto> start_held_extract(AppState& state, const Uuid& id, const Replay& replay) {
    // Gives null when the variant holds another kind of replay, which is answered with an error
    // before anything is registered.
    const auto* extract = std::get_if<ReplayExtract>(&replay);
    if (!extract)
        return replay_options_unreadable();
    {
        // The id is stored before the job is registered, and the lock ends with this block, so
        // `jobs_register` is not called with the mutex held.
        const std::lock_guard lock(held().mutex);
        held().id = id;
    }
    // The body captures a copy of the shared future and blocks on it. The job therefore cannot
    // finish until the test fulfils the promise, and then it reports an extraction into a fixed
    // folder.
    jobs_register(state, JobRequest{.id = id,
                                    .kind = "extract",
                                    .replay = replay,
                                    .body = [released = held().released](JobEvents&, const JobContext&) -> JobOutcome {
                                        released.wait();
                                        ExtractReport report;
                                        report.dest = "/tmp/out";
                                        return *extract_report_to_json(report);
                                    }});
    return std::nullopt;
}

class CommandRigTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs on a rig that
    // could not be set up.
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }
    CommandRig rig;
};

TEST_F(CommandRigTest, AnswersWithTheExactTextsAndRefusesBadArguments) {
    struct Case {
        std::string_view command;
        json args;
        bool ok;
        std::string text;
    };
    // Replies are compared as JSON text. A refusal by the door is a quoted string, while an error
    // from a command is an object with `code` and `message`. An id that belongs to no job is no
    // error for `job_start_now`: it answers "not_waiting".
    const std::vector<Case> cases = {
        {"jobs_snapshot", json::object(), true, "[]"},
        {"panel_take_jobs", json::object(), true, "[]"},
        {"mini_progress", json::object(), true, R"({"rows":[],"more":0})"},
        {"queue_rerun", json::object(), true, R"({"started":0,"failed":[]})"},
        {"job_start_now", {{"jobId", "0f8fad5b-d9cb-469f-a165-70867728950e"}}, true, R"("not_waiting")"},
        {"job_cancel", {{"jobId", "not-a-uuid"}}, false,
         R"("invalid args `jobId` for command `job_cancel`: expected a UUID")"},
        {"job_confirm", {{"jobId", "0f8fad5b-d9cb-469f-a165-70867728950e"}}, false,
         R"("invalid args `proceed` for command `job_confirm`: command job_confirm missing required key proceed")"},
        {"update_check", json::object(), false, R"({"code":"UPDATE_UNSUPPORTED","message":"not on this system yet"})"},
        {"no_such_command", json::object(), false, R"("command no_such_command not found")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command));
        const auto reply = rig.call(c.command, c.args);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.text, c.text);
    }
}

TEST_F(CommandRigTest, QueueRerunStartsTheInterruptedWorkAndATaskRowDescribesIt) {
    const Waiting waiting{.replay = ReplayExtract{.path = "/home/u/a.zip"}, .accepted_at = "2026-01-01T00:00:00Z"};
    // The order matters: the file must exist before the state takes the interrupted work over, and
    // the starter must be in place before `queue_rerun` looks for one under "extract".
    queue_file_write(rig.state().data_dir_path, {waiting});
    queued_work_take_over(rig.state());
    rig.job_hooks().replay_starters.insert_or_assign("extract", start_held_extract);

    const auto rerun = rig.call("queue_rerun");
    EXPECT_TRUE(rerun.ok);
    EXPECT_EQ(rerun.text, R"({"started":1,"failed":[]})");
    std::optional<Uuid> id;
    {
        // Copies the id out under the lock, so the rest of the test works on its own value.
        const std::lock_guard lock(held().mutex);
        id = held().id;
    }
    ASSERT_TRUE(id);
    const std::string job = id->to_string();

    // job_describe runs as a task: the call waits for its answer.
    const auto described = rig.call("job_describe", {{"jobId", job}, {"title", "a.zip"}, {"inputs", {"/home/u/a.zip"}}});
    EXPECT_TRUE(described.ok);
    EXPECT_EQ(described.text, "null");
    // Searches all the events of the call, so others before or after it do not disturb the test.
    bool announced = false;
    for (const auto& e : described.events)
        announced = announced || e.name == "job://described";
    EXPECT_TRUE(announced);

    // The job is still held by its future, so it is certain to be in the list. Title and inputs
    // are those `job_describe` has just set.
    const auto snapshot = rig.call("jobs_snapshot");
    EXPECT_EQ(snapshot.text, R"([{"job_id":")" + job +
                                 R"(","kind":"extract","title":"a.zip","inputs":["/home/u/a.zip"],"status":"running",)"
                                 R"("confirm":null,"conflict":null}])");

    held().release.set_value();
    const auto done = rig.wait_event("job://done");
    ASSERT_TRUE(done);
    EXPECT_EQ(json::parse(done->payload).value("job_id", ""), job);
    EXPECT_EQ(rig.call("jobs_snapshot").text, "[]");
    // The list of interrupted work is empty now.
    EXPECT_EQ(rig.call("queue_rerun").text, R"({"started":0,"failed":[]})");
}

TEST_F(CommandRigTest, TheLockGateFollowsTheLedgersLock) {
    CommandContext context(rig.state(), "main");
    auto ledger = context.ledger();
    ASSERT_TRUE(ledger);
    EXPECT_TRUE(context.require_unlocked(*ledger).ok());
    ASSERT_TRUE(rig.set_lock(true).ok());
    // The same context and the same ledger answer differently after the lock is set and again
    // after it is lifted, so the gate looks at the present state on each call.
    const auto locked = context.require_unlocked(*ledger);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().code(), ErrorCode::LedgerLocked);
    ASSERT_TRUE(rig.set_lock(false).ok());
    EXPECT_TRUE(context.require_unlocked(*ledger).ok());
}

TEST_F(CommandRigTest, TheContextReadsTheRigsClockAndTheLedgersSettings) {
    CommandContext context(rig.state(), "quick");
    EXPECT_EQ(context.label(), "quick");
    PendingSaves<int> saves;
    const Uuid token = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    // The saves get their time from the context, and the test advances the rig's clock. The entry
    // is there at 599 s and gone at 600 s, which shows that both are the same clock.
    saves.insert(context.clock(), token, 7);
    rig.clock().advance(std::chrono::seconds(599));
    EXPECT_TRUE(saves.contains(context.clock(), token));
    rig.clock().advance(std::chrono::seconds(1));
    EXPECT_EQ(saves.take(context.clock(), token), std::nullopt);

    EXPECT_EQ(context.settings().clipboard.clear_after_secs, settings_default().clipboard.clear_after_secs);
    // No desktop services in the rig: each answers INTERNAL instead of crashing.
    EXPECT_FALSE(context.services().reveal_in_folder("/tmp").ok());
}

// Blocking work answers with its own result or error; what it throws reaches the waiting command
// unchanged, which the door tells by its own text.
TEST_F(CommandRigTest, BlockingWorkAnswersOrThrowsUnchanged) {
    CommandContext context(rig.state(), "main");
    const Result<int> answered = context.await_blocking([]() -> Result<int> { return 7; });
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(*answered, 7);
    // The message gains the prefix "database error: " from the error's kind, and the waiting
    // caller receives the whole error, not just the fact of a failure.
    const Result<int> failed = context.await_blocking([]() -> Result<int> { return CoreError::db("disk I/O error"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "database error: disk I/O error");
    // The macro after the call reports a failure if nothing is thrown. An exception of an
    // unrelated type would not match the handler and would fail the test by leaving it.
    try {
        (void)context.await_blocking([]() -> Result<int> { throw std::runtime_error("the disk went away"); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the disk went away");
    }
}

TEST_F(CommandRigTest, WithoutALedgerTheRecordedProblemIsTheError) {
    {
        // `ledger_slot` is changed under its lock, and the block ends before the context asks for
        // the ledger, so the lock is free again by then.
        const std::lock_guard lock(rig.state().ledger_lock);
        rig.state().ledger_slot = LedgerUnavailable{error_dto_desktop(DesktopCode::portable_locked), std::nullopt};
    }
    CommandContext context(rig.state(), "main");
    const auto ledger = context.ledger();
    EXPECT_FALSE(ledger);
    EXPECT_EQ(ledger.problem(), (ErrorDto{.code = "PORTABLE_LOCKED", .message = ""}));
    // Settings are still answered without a ledger, by falling back to the defaults, so a caller
    // needs no check of its own before reading them.
    EXPECT_EQ(context.settings().ui.language, settings_default().ui.language);
}

} // namespace
} // namespace kesra::app
