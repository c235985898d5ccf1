/*
 * Gives the test program commands that drive the job system and report what it did. A script is a
 * JSON array of steps: register_script wraps it in a job's body, and run_script carries it out
 * there, gathering what it sees into the job's outcome. Other commands start real compress jobs,
 * time a round of them, or read the state. Latches and cancel times are shared by the whole
 * process, so a command on one thread can release or time a job on another. The kill point must be
 * read before a step passes the hook, and the starters need hooks that already exist.
 */
#include "probe_jobs.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "jobs/job_hooks.hpp"
#include "jobs/questions.hpp"
#include "jobs/registry.hpp"
#include "jobs/views.hpp"
#include "jobs/worker.hpp"
#include "kesra/compress_inputs.hpp"
#include "kesra/compress_job.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_writes.hpp"
#include "launch/routing.hpp"
#include "shell/pools.hpp"

namespace kesra::test {
namespace {

using app::AppState;
using app::JobContext;
using app::JobEvents;
using app::JobOutcome;
using app::OrderedJson;
using shell::InvokeCall;
using shell::Json;

// ---- Latches that scripted jobs wait on ----

struct Latches {
    // Guards the set of open names. Nothing takes a name out again, so a latch opened before a job
    // reaches it, or waited on a second time, lets the job through at once.
    std::mutex mutex;
    std::condition_variable wake;
    std::set<std::string> open;
};

// Made with new and not deleted, so that a job still waiting while the process exits does not find
// its mutex and condition destroyed.
Latches& latches() {
    static Latches* l = new Latches;
    return *l;
}

// False when the job was cancelled first.
bool wait_latch(const std::string& name, const app::JobControl& control) {
    auto& l = latches();
    std::unique_lock lock(l.mutex);
    // The set is looked at before the cancel flag, so an open latch wins even for a job that is
    // already cancelled.
    while (!l.open.contains(name)) {
        if (control.cancelled)
            return false;
        // A timed wait, because the cancel flag can be raised without a notification here; it is
        // read again about every 20 ms.
        l.wake.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

// When test_cancel raised each job's flag.
struct CancelTimes {
    // Guards the times, which test_cancel writes and the conflict step of a script reads from the
    // job's side. A second cancel of the same job replaces the first time.
    std::mutex mutex;
    std::map<Uuid, std::chrono::steady_clock::time_point> at;
};

CancelTimes& cancel_times() {
    static CancelTimes* c = new CancelTimes;
    return *c;
}

// Turns pairs of hex digits into bytes: 6162 gives ab. A last digit without a partner is dropped,
// and a pair such as zz makes stoi throw. In this form a JSON script can carry names that are not
// valid UTF-8.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Builds the error a fail step asks for. An unknown format or reason falls back to unknown or
// other, and an entry name is expected in hex. A code not listed here becomes an internal error
// that names it, so a misspelt script shows itself in the job's result.
CoreError scripted_error(const Json& step) {
    const std::string code = step.value("code", "");
    if (code == "WRONG_PASSWORD")
        return CoreError::wrong_password();
    if (code == "UNSUPPORTED_FORMAT")
        return CoreError::unsupported_format(
            archive_format_from_name(step.value("format", "")).value_or(ArchiveFormat::unknown));
    if (code == "UNSAFE_ARCHIVE")
        return CoreError::unsafe_archive(ArchiveIssue{
            .reason = issue_reason_from_name(step.value("reason", "")).value_or(IssueReason::other),
            .entry = step.contains("entry") ? std::optional<std::string>(unhex(step["entry"].get<std::string>()))
                                            : std::nullopt,
            .message = "unsafe",
            .identified = nullptr});
    if (code == "CANCELLED")
        return CoreError::cancelled();
    return CoreError::internal("unknown scripted error " + code);
}

// Reads the status from the table of views as others see it, not from the job itself; a job
// without a view there is "gone". It takes the table's lock, so the caller must not hold it.
std::string status_of(app::JobSystem& jobs, const Uuid& id) {
    auto& table = jobs.table;
    const std::lock_guard lock(table.mutex);
    const auto it = table.views.find(id);
    return it == table.views.end() ? "gone" : it->second.status;
}

// The scripted operation: each step is one thing a core operation does.
JobOutcome run_script(app::JobSystem& jobs, const Json& steps, JobEvents& events, const JobContext& context) {
    // Answers and status are present from the start, even if empty; marks, view and path appear
    // only once their steps have run. An op that no branch knows is passed over without an error.
    Json out{{"answers", Json::array()}, {"status", Json::array()}};
    auto mark = std::chrono::steady_clock::now();
    for (const auto& step : steps) {
        const std::string op = step.value("op", "");
        if (op == "latch") {
            if (!wait_latch(step.value("name", ""), *context.control))
                return CoreError::cancelled();
        } else if (op == "phase") {
            events.set_phase(*job_phase_from_name(step.value("phase", "")));
        } else if (op == "total") {
            events.set_total(step.value("n", std::uint64_t{0}));
        } else if (op == "current") {
            events.set_current(step.value("name", ""));
        } else if (op == "advance") {
            events.advance(step.value("n", std::uint64_t{0}));
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.value("ms", 0)));
        } else if (op == "candidate") {
            events.candidate(step.value("done", std::uint64_t{0}), step.value("total", std::uint64_t{0}));
        } else if (op == "confirm") {
            const bool yes = events.confirm_many(step.value("count", std::uint64_t{0}), step.value("exact", false));
            out["answers"].push_back({{"confirm", yes}});
        } else if (op == "conflict") {
            const ConflictAnswer answer = events.conflict(step.value("name", ""));
            Json a{{"choice", conflict_choice_name(answer.choice)}, {"all", answer.apply_to_all}};
            // Taken as soon as the question returns, before the lock, so that waiting for the lock
            // is not counted. msAfterCancel is therefore the time from test_cancel to the end of
            // the question, and is left out when test_cancel was not used on this job.
            const auto now = std::chrono::steady_clock::now();
            auto& c = cancel_times();
            const std::lock_guard lock(c.mutex);
            if (const auto it = c.at.find(context.id); it != c.at.end())
                a["msAfterCancel"] = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count();
            out["answers"].push_back(std::move(a));
        } else if (op == "mark") {
            // The milliseconds since the previous mark (or the start), for steps whose timing matters.
            const auto now = std::chrono::steady_clock::now();
            // The first push turns the missing key into an array. Each mark restarts the clock:
            // marks passed at 50 and 120 ms are stored as 50 and 70.
            out["marks"].push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - mark).count());
            mark = now;
        } else if (op == "status") {
            out["status"].push_back(status_of(jobs, context.id));
        } else if (op == "view") {
            // All three keys exist from the start, so a job that has no view or no row still
            // reports them, as null.
            Json view{{"conflict", nullptr}, {"confirm", nullptr}, {"waiting", nullptr}};
            {
                // This block ends before the rows are locked below, so the two mutexes are held
                // one after the other and never together.
                auto& table = jobs.table;
                const std::lock_guard lock(table.mutex);
                if (const auto it = table.views.find(context.id); it != table.views.end()) {
                    if (it->second.conflict)
                        view["conflict"] = *it->second.conflict;
                    // The conflict is copied whole, but of the confirm question only its presence
                    // is told.
                    view["confirm"] = it->second.confirm.has_value();
                }
            }
            auto& rows = jobs.rows;
            const std::lock_guard lock(rows.mutex);
            if (const auto it = rows.rows.find(context.id); it != rows.rows.end())
                view["waiting"] = it->second.waiting;
            out["view"] = view;
        } else if (op == "throw") {
            throw std::runtime_error(step.value("what", ""));
        } else if (op == "throw_value") {
            // An int is no std::exception, so a handler for that type alone does not catch it.
            throw 7;
        } else if (op == "fail") {
            // Ends the script at once; what it gathered so far is dropped in favour of the error.
            return scripted_error(step);
        } else if (op == "check_cancel") {
            // In this loop only the latch step and this one read the flag, so a cancelled script
            // goes on through its other steps until it meets one of them.
            if (context.control->cancelled)
                return CoreError::cancelled();
        } else if (op == "outcome") {
            // Merges over what was gathered: a value with a status key, for example, replaces the
            // collected list of that name.
            out.update(step.value("value", Json::object()));
        } else if (op == "path") {
            out["path"] = unhex(step.value("hex", ""));
        }
    }
    return OrderedJson(out);
}

Uuid register_script(AppState& state, const Json& args) {
    app::JobRequest request;
    request.id = *Uuid::new_v4();
    request.kind = args.value("kind", "compress");
    request.start_at_once = args.value("atOnce", false);
    if (args.value("replay", false)) {
        // The options are an empty object without an out_dir, so replay_compress would refuse to
        // start this work again. The entry serves to have something to replay, not to be run.
        app::ReplayCompress replay{.paths = {}, .opts = OrderedJson::object()};
        for (const auto& p : args.value("paths", Json::array()))
            replay.paths.push_back(p.get<std::string>());
        request.replay = std::move(replay);
    }
    // The steps are copied into the body because it can run after the call and its arguments are
    // gone. The state is held by reference and must outlive the job.
    request.body = [&state, steps = args.value("steps", Json::array())](JobEvents& events, const JobContext& context) {
        return run_script(app::jobs_of(state), steps, events, context);
    };
    return app::jobs_register(state, std::move(request));
}

// ---- The test compress starter, over the core's compress_run ----

Result<Uuid> start_test_compress(AppState& state, const Uuid& id, std::vector<std::string> paths,
                                 const std::string& out_dir, std::optional<std::string> password) {
    // The handle is either a ledger or the error that kept it from opening. The ledger is moved on
    // into the body, so the job has a handle of its own.
    auto handle = app::ledger_handle(state);
    if (auto* error = std::get_if<app::ErrorDto>(&handle))
        return CoreError::internal(error->message);
    auto ledger = std::get<app::LedgerHandle>(std::move(handle));
    std::vector<std::filesystem::path> roots(paths.begin(), paths.end());
    // The inputs are walked before anything is registered, so a path that cannot be read comes
    // back to the caller as an error and leaves no job behind.
    KESRA_TRY_ASSIGN(input, source_walk_inputs(roots));
    CompressOptions options;
    options.output = OutputFolder{out_dir, "{name}"};
    options.level = CompressLevel::fast;
    app::JobRequest request{.id = id, .kind = "compress", .replay = std::nullopt, .start_at_once = false, .body = {}};
    // A job with a password starts at once and carries no replay, so the password is not put into
    // one. A job without it carries its paths and folder, which is all that replay_compress needs
    // to start it again.
    if (password) {
        options.password = ManualPassword{SecretString(*password)};
        request.start_at_once = true;
    } else {
        options.password = NoPassword{};
        OrderedJson opts = OrderedJson::object();
        opts["out_dir"] = out_dir;
        // The paths are moved away only here; the roots were copied from them above.
        request.replay = app::ReplayCompress{std::move(paths), std::move(opts)};
    }
    // Mutable because the run moves the options out of the body, which therefore works for one run
    // only.
    request.body = [ledger = std::move(ledger), options = std::move(options),
                    input = std::move(input)](JobEvents& events, const JobContext& context) mutable -> JobOutcome {
        auto report = compress_run(*ledger, std::move(options), input, events, context.control->cancelled);
        if (!report.ok())
            return std::move(report).error();
        return compress_report_to_json(*report);
    };
    return app::jobs_register(state, std::move(request));
}

std::optional<app::ErrorDto> replay_compress(AppState& state, const Uuid& id, const app::Replay& replay) {
    const auto* r = std::get_if<app::ReplayCompress>(&replay);
    // The order matters: the key is looked up only in an object, and read only once it is known to
    // exist, since reading a missing key of a const JSON value is undefined. Options such as {} or
    // {"out_dir": 5} end here.
    if (!r || !r->opts.is_object() || !r->opts.contains("out_dir") || !r->opts["out_dir"].is_string())
        return app::replay_options_unreadable();
    // The work starts again under the id it is given, and without a password.
    auto started = start_test_compress(state, id, r->paths, r->opts["out_dir"].get<std::string>(), std::nullopt);
    if (!started.ok())
        return app::error_dto_from_core(std::move(started).error());
    return std::nullopt;
}

// ---- The benchmark's jobs ----

// In front of a job's JobEvents: every report carries the wall-clock microseconds of the call as
// its current item, so that the page can tell how long an event took to reach it.
class StampingReporter final : public JobReporter {
public:
    // Keeps only a reference, so the inner reporter must live longer; in the benchmark both last
    // for the run of the body.
    explicit StampingReporter(JobReporter& inner) : inner_(inner) {}
    void set_phase(JobPhase phase) override { inner_.set_phase(phase); }
    void set_total(std::uint64_t total) override {
        // The stamp goes first, so that it is already the current item when the total is passed
        // on; advance keeps the same order.
        stamp();
        inner_.set_total(total);
    }
    // The names that the compress run reports are dropped, or they would overwrite the stamp.
    void set_current(std::string_view) override {}
    void advance(std::uint64_t n) override {
        stamp();
        inner_.advance(n);
    }
    void candidate(std::uint64_t done, std::uint64_t total) override { inner_.candidate(done, total); }
    bool confirm_many(std::uint64_t count, bool exact) override { return inner_.confirm_many(count, exact); }
    ConflictAnswer conflict(std::string_view name) override { return inner_.conflict(name); }

private:
    void stamp() {
        // The system clock, since the reader compares the number with its own wall clock; a steady
        // clock has no origin that both could share.
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        inner_.set_current(std::to_string(us));
    }
    JobReporter& inner_;
};

CompressOptions bench_options(const std::filesystem::path& out_dir) {
    CompressOptions options;
    options.password = GeneratePassword{};
    options.output = OutputFolder{out_dir, "{name}"};
    options.level = CompressLevel::fast;
    return options;
}

// Four compress jobs of the same inputs at once, through the job system with their JobEvents or on
// plain threads with NullJobReporter; the wall time from the first start to the last end.
Result<double> bench_round(AppState& state, const std::vector<std::filesystem::path>& roots,
                           const std::filesystem::path& out_dir, bool through_jobs, int jobs) {
    // The pointer below points into this handle, so it has to last as long as the plain threads,
    // which are joined before the function returns. The jobs copy the ledger handle into their
    // bodies instead.
    auto handle = app::ledger_handle(state);
    auto* ledger = std::get_if<app::LedgerHandle>(&handle);
    if (!ledger)
        return CoreError::internal("no ledger");
    // Walking the inputs is part of the measured time in both ways: the plain threads each walk
    // for themselves side by side, while the job way walks on this thread, one job after another.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> failed{false};
    if (!through_jobs) {
        std::vector<std::thread> threads;
        for (int j = 0; j < jobs; ++j) {
            // The index is copied because the loop changes it while the thread runs; everything
            // else may be a reference thanks to the join below.
            threads.emplace_back([&, j] {
                auto input = source_walk_inputs(roots);
                NullJobReporter reporter;
                CancelFlag cancel{false};
                // Each job writes to its own numbered folder, 0 to 3 for four jobs, since the same
                // inputs with the template {name} would otherwise give the same archive path.
                if (!input.ok() ||
                    !compress_run(**ledger, bench_options(out_dir / std::to_string(j)), *input, reporter, cancel).ok())
                    failed = true;
            });
        }
        for (auto& t : threads)
            t.join();
    } else {
        std::vector<Uuid> ids;
        for (int j = 0; j < jobs; ++j) {
            KESRA_TRY_ASSIGN(input, source_walk_inputs(roots));
            app::JobRequest request{
                .id = *Uuid::new_v4(), .kind = "compress", .replay = std::nullopt, .start_at_once = false, .body = {}};
            request.body = [ledger = *ledger, options = bench_options(out_dir / std::to_string(j)),
                            input = std::move(input)](JobEvents& events,
                                                      const JobContext& context) mutable -> JobOutcome {
                StampingReporter reporter(events);
                auto report = compress_run(*ledger, std::move(options), input, reporter, context.control->cancelled);
                if (!report.ok())
                    return std::move(report).error();
                return compress_report_to_json(*report);
            };
            ids.push_back(app::jobs_register(state, std::move(request)));
        }
        // A job counts as ended when its id has left job_controls. The check runs about once a
        // millisecond, so the time can come out late by about that much.
        for (;;) {
            {
                // Held for the check alone: the block ends before the sleep, so that ending jobs
                // can take the lock to remove themselves.
                const std::lock_guard lock(state.job_controls_lock);
                if (std::none_of(ids.begin(), ids.end(),
                                 [&](const Uuid& id) { return state.job_controls.contains(id); }))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (failed)
        return CoreError::internal("a compress job failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- The crash hook ----

std::string& kill_step() {
    // Has no lock of its own, so it must be set before other threads can pass a step.
    static std::string step;
    return step;
}
std::atomic<int>& kill_countdown() {
    static std::atomic<int> n{0};
    return n;
}

void kill_hook(std::string_view step) {
    // The count goes down only when the name matches, as && stops before it otherwise. With a
    // count of 3, the first two passes leave 2 and 1, and the third reaches 0. SIGKILL cannot be
    // caught, so no destructor or buffered write runs after it, as in a real crash.
    if (step == kill_step() && --kill_countdown() == 0)
        ::raise(SIGKILL);
}

// The facts are read one after another without a common lock, so they are no single snapshot: a
// job may move from waiting to running in between. A test should compare them when the jobs are at
// rest.
Json state_facts(const AppState& state) {
    Json out;
    auto& jobs = app::jobs_of(state);
    out["running"] = app::scheduler_running_count(jobs);
    Json waiting = Json::array();
    for (const auto& id : app::scheduler_waiting_ids(jobs))
        waiting.push_back(id.to_string());
    out["waiting"] = waiting;
    Json interrupted = Json::array();
    for (const auto& w : app::interrupted_work_copy(jobs))
        interrupted.push_back(std::string(app::replay_kind_name(w.replay)));
    out["interrupted"] = interrupted;
    out["pendingNotices"] = state.notices.pending.load();
    {
        const std::lock_guard lock(state.job_controls_lock);
        out["controls"] = state.job_controls.size();
    }
    return out;
}

} // namespace

// Background starts of the test build: compress over the test starter, beside the first input or
// in the request's folder, with the password KESRA_TEST_BG_PASSWORD when it is set; extract as a scripted job whose steps KESRA_TEST_EXTRACT_STEPS gives,
// refused to start for an archive whose name holds "fail-start".
static void background_starters_set(app::LaunchHooks& launch) {
    launch.background_starters.insert_or_assign(
        app::LaunchKind::compress,
        [](AppState& state, const Uuid& id, const app::LaunchRequest& request) -> std::optional<app::ErrorDto> {
            // The request's own folder goes first; otherwise /home/a/b.txt gives /home/a. This
            // needs at least one path in the request.
            const std::string out_dir =
                request.has_dir() ? request.dir : std::filesystem::path(request.paths.front()).parent_path().string();
            // Read at every start and not once at set-up. As in the starter, a password also means
            // that the job starts at once and cannot be replayed.
            const char* password = std::getenv("KESRA_TEST_BG_PASSWORD");
            auto started = start_test_compress(state, id, request.paths, out_dir,
                                               password ? std::optional<std::string>(password) : std::nullopt);
            if (!started)
                return app::error_dto_from_core(std::move(started).error());
            return std::nullopt;
        });
    launch.background_starters.insert_or_assign(
        app::LaunchKind::extract,
        [](AppState& state, const Uuid& id, const app::LaunchRequest& request) -> std::optional<app::ErrorDto> {
            const std::string& path = request.paths.front();
            // The search covers the whole path, so a folder with these letters in its name has the
            // same effect. The error is returned before anything is registered, so no job exists
            // under this id.
            if (path.find("fail-start") != std::string::npos)
                return app::ErrorDto{.code = "IO_ERROR", .message = "cannot start " + path};
            const char* steps = std::getenv("KESRA_TEST_EXTRACT_STEPS");
            // Without the variable the script is empty and the job ends at once with empty lists.
            // The last argument turns off parse exceptions, so text that is not JSON does not
            // throw out of the starter.
            Json script = Json::parse(steps ? steps : "[]", nullptr, false);
            app::JobRequest job{
                .id = id, .kind = "extract", .replay = std::nullopt, .start_at_once = false, .body = {}};
            job.body = [&state, script](JobEvents& events, const JobContext& context) {
                return run_script(app::jobs_of(state), script, events, context);
            };
            app::jobs_register(state, std::move(job));
            return std::nullopt;
        });
}

// Over the program's own: the set-up step gave the state its hooks already.
void probe_jobs_starters(AppState& state) {
    // insert_or_assign and not insert, which would keep a starter already registered under the
    // same key.
    state.job_hooks->replay_starters.insert_or_assign("compress", replay_compress);
    background_starters_set(*state.launch_hooks);
}

void probe_jobs_setup() {
    if (const char* at = std::getenv("KESRA_TEST_KILL_AT")) {
        const std::string spec = at;
        // Without a colon the whole text is the step and the count is 1; "save:3" gives the step
        // save and the count 3. The first colon divides, so a step's name cannot contain one, and
        // a count that is not a number makes stoi throw.
        const auto colon = spec.find(':');
        kill_step() = spec.substr(0, colon);
        kill_countdown() = colon == std::string::npos ? 1 : std::stoi(spec.substr(colon + 1));
    }
}

// Returns true when the command is one of these, though the answer itself may come later from
// another thread. Name and args are references into the call: once a branch has moved the call
// away, it has to read the arguments from the moved one.
bool probe_jobs_command(AppState& state, InvokeCall& call) {
    const std::string& name = call.command;
    const Json& args = call.args;
    if (name == "test_job_start") {
        call.reply.resolve(register_script(state, args).to_string());
    } else if (name == "test_latch_open") {
        auto& l = latches();
        {
            const std::lock_guard lock(l.mutex);
            l.open.insert(args.value("name", ""));
        }
        // Notified after the lock is released, so that woken jobs can take the mutex at once. All
        // are woken, because each may wait for a different name.
        l.wake.notify_all();
        call.reply.resolve(nullptr);
    } else if (name == "test_race") {
        // Registrations from several threads at once while the jobs end; answers when all are in.
        auto moved = std::make_shared<InvokeCall>(std::move(call));
        // Runs detached so that the command returns at once. The shared pointer keeps the call,
        // and with it the reply, alive until the thread is done; the state must outlive the
        // thread.
        std::thread([moved, &state] {
            const Json& a = moved->args;
            const int threads = a.value("threads", 4);
            // Whole-number division: 2000 over 4 threads is 500 each, but 10 over 4 is 2 each, 8
            // in all.
            const int each = a.value("count", 2000) / threads;
            std::vector<std::thread> workers;
            std::mutex ids_mutex;
            Json ids = Json::array();
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&] {
                    // A single short step, so that jobs are ending while other threads still
                    // register theirs.
                    const Json job{{"steps", Json::array({Json{{"op", "status"}}})}};
                    for (int n = 0; n < each; ++n) {
                        // Registered before the lock is taken. Under the lock the registrations
                        // would run one by one, and there would be no race to test.
                        const Uuid id = register_script(state, job);
                        const std::lock_guard lock(ids_mutex);
                        ids.push_back(id.to_string());
                    }
                });
            }
            // The workers use the ids and their mutex by reference from this stack, so all must
            // have ended before the reply is sent and the function returns.
            for (auto& w : workers)
                w.join();
            moved->reply.resolve(ids);
        }).detach();
    } else if (name == "test_compress_start") {
        std::vector<std::string> paths;
        for (const auto& p : args.value("paths", Json::array()))
            paths.push_back(p.get<std::string>());
        std::optional<std::string> password;
        // A null or any other value that is not a string counts as no password.
        if (args.contains("password") && args["password"].is_string())
            password = args["password"].get<std::string>();
        auto started =
            start_test_compress(state, *Uuid::new_v4(), std::move(paths), args.value("outDir", ""), password);
        if (started.ok())
            call.reply.resolve(started->to_string());
        else
            call.reply.reject(
                {{"code", std::string(started.error().code().name())}, {"message", started.error().message()}});
    } else if (name == "test_cancel") {
        const Uuid id = *Uuid::parse(args.value("jobId", ""));
        {
            auto& c = cancel_times();
            const std::lock_guard lock(c.mutex);
            // Noted before the cancel, so that a question ended by it finds the time already
            // there. The lock is released before jobs_cancel, so the job's side does not have to
            // wait for it.
            c.at[id] = std::chrono::steady_clock::now();
        }
        app::jobs_cancel(state, id);
        call.reply.resolve(nullptr);
    } else if (name == "test_describe") {
        const Uuid id = *Uuid::parse(args.value("jobId", ""));
        const std::string owner = args.value("owner", "");
        std::vector<std::string> inputs;
        for (const auto& i : args.value("inputs", Json::array()))
            inputs.push_back(i.get<std::string>());
        // The owner is used in two ways: the panel is told only whether it is "main", while the
        // job's description takes the name itself, or none when it is empty.
        app::jobs_panel_describe(app::jobs_of(state), id, args.value("title", ""), owner == "main");
        app::describe_job(app::jobs_of(state), id, args.value("title", ""), std::move(inputs),
                          owner.empty() ? std::nullopt : std::optional<std::string>(owner));
        call.reply.resolve(nullptr);
    } else if (name == "test_bench") {
        auto moved = std::make_shared<InvokeCall>(std::move(call));
        // The round blocks until its last job has ended, so it gets a thread of its own and the
        // caller is free meanwhile. Only the reporter "events" goes through the job system; any
        // other value means plain threads.
        std::thread([moved, &state] {
            const Json& a = moved->args;
            std::vector<std::filesystem::path> roots;
            for (const auto& p : a.value("paths", Json::array()))
                roots.emplace_back(p.get<std::string>());
            const auto seconds = bench_round(state, roots, a.value("outDir", ""), a.value("reporter", "") == "events",
                                             a.value("jobs", 4));
            if (seconds.ok())
                moved->reply.resolve({{"seconds", *seconds}});
            else
                moved->reply.reject({{"code", "INTERNAL"}, {"message", seconds.error().message()}});
        }).detach();
    } else if (name == "test_ledger_reopen") {
        // The ledger is opened first, then the pending interrupted work is recorded. The answer
        // tells whether a ledger is there afterwards.
        app::app_open_ledger(state);
        app::interrupted_record_pending(state);
        call.reply.resolve(std::holds_alternative<app::LedgerHandle>(app::ledger_handle(state)));
    } else if (name == "test_jobs_state") {
        call.reply.resolve(state_facts(state));
    } else if (name == "test_notice") {
        auto handle = app::ledger_handle(state);
        auto* ledger = std::get_if<app::LedgerHandle>(&handle);
        if (!ledger) {
            call.reply.resolve(nullptr);
            return true;
        }
        // The connection is used only while this guard holds the ledger's lock.
        auto guard = (*ledger)->ledger.lock();
        auto text = ledger_meta_get(guard.conn(), kMetaInterruptedNotice);
        // A failed read and a missing notice both answer null; otherwise the stored text is
        // parsed, so the caller receives JSON and not a string of it.
        call.reply.resolve(text.ok() && *text ? Json::parse(**text) : Json(nullptr));
    } else {
        // The call has not been moved or answered on this way, so the caller can still handle it.
        return false;
    }
    return true;
}

} // namespace kesra::test

// The test build's own definition of the queue file's steps: KESRA_TEST_KILL_AT (STEP or STEP:N)
// kills the process the Nth time it passes STEP.
void kesra::app::queue_file_step(std::string_view step) {
    // Any step other than the chosen one passes with no more than a comparison of names.
    kesra::test::kill_hook(step);
}
