// The job registry of the desktop program: which jobs exist (JobTable, one JobView each), which run
// and which wait (the Scheduler: the running list, the waiting queue and the start of each waiting
// job, with the queue file written while its lock is held), the replays on their way to the queue
// file, the rows of the jobs panel and the small progress window, the jobs handed to the quick
// window's panel, and the work an earlier run left. All of it is one JobSystem, owned by the AppState
// it serves (set-up makes the program's; a test makes its own), so two states never share a job.
// Every starter registers its job here; the worker's end and the commands schedule.
//
// Each table has its own mutex. Where two are held, the order is Scheduler, then JobTable, then
// ProgressRows, never the other way round; InterruptedWork's recording lock is taken before the
// Scheduler, its list's lock with no other; the answer maps, the notice map, ReplayMap and PanelJobs
// are never held with another. Events go out through the shell's queue, which never blocks, so a
// job's "job://queued" is queued under the Scheduler lock, before any end can start it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/once_function.hpp"
#include "jobs/payloads.hpp"
#include "jobs/queue_file.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

class JobEvents;

struct ConfirmQuestion {
    std::uint64_t count = 0;
    bool exact = false;
    bool operator==(const ConfirmQuestion&) const = default;
};

// One registered job as the front end sees it.
struct JobView {
    Uuid job_id;
    std::string kind;
    std::string title;
    std::vector<std::string> inputs;
    std::string status = "running"; // "running" or "waiting"
    std::optional<ConfirmQuestion> confirm;
    std::optional<std::string> conflict;    // the name of the open conflict question
    std::optional<std::string> owner_label; // the window that shows the job; not sent
};

// One job's row for the jobs panel and the small progress window.
struct ProgressRow {
    std::optional<std::string> title{};
    std::chrono::steady_clock::time_point added_at;
    std::chrono::steady_clock::time_point started_at;
    std::string kind;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool described_in_main = false;
    bool waiting = false; // a question of the job waits for an answer
    bool queued = false;  // the job waits for a free slot
    std::optional<JobPhase> phase{};
};

// What a job's worker gets besides its body.
struct JobContext {
    Uuid id;
    std::string kind;
    AfterJob after;
    std::shared_ptr<JobControl> control;
};

// The kind's core operation: the "outcome" object of "job://done", or the error of "job://error".
using JobOutcome = Result<OrderedJson>;
// Runs once on the worker, with the job's reporter (progress and questions) and its context; the
// cancel flag is context.control->cancelled.
using JobBody = OnceFunction<JobOutcome(JobEvents& events, const JobContext& context)>;
// Spawns the job's worker; runs at most once, and never for a waiting job that is cancelled.
using JobStart = OnceFunction<void()>;

struct JobTable {
    std::mutex mutex;
    std::map<Uuid, JobView> views;
};
struct ProgressRows {
    std::mutex mutex;
    std::map<Uuid, ProgressRow> rows; // ordered by the id's bytes
};
struct PanelJobs {
    std::mutex mutex;
    std::vector<Uuid> ids;
};

struct WaitingStart {
    std::optional<Waiting> waiting; // none: the job has no replay and is not written
    JobStart start;
    std::string kind;
    AfterJob after;
};

// Which jobs run and which wait; the queue file is written under its lock.
struct Scheduler {
    std::mutex mutex;
    std::vector<Uuid> running;
    std::deque<Uuid> waiting;
    std::map<Uuid, WaitingStart> starts;
    // Records of an earlier run kept in the file until their count is in the ledger.
    std::vector<Waiting> unrecorded;
    // Records of an earlier run whose restart failed: kept in the file for a later run.
    std::vector<Waiting> failed;
    // The program is ending: waiting jobs stay in the queue file for the next start.
    bool held = false;
};

// The replays of jobs being registered, until the scheduler writes them or lets them run.
struct ReplayMap {
    std::mutex mutex;
    std::map<Uuid, Replay> replays;
};

// The work an earlier run left, until the user runs it again (interrupted.hpp).
struct InterruptedWork {
    std::mutex mutex;
    std::vector<Waiting> records;
    // Held for the whole of one counting, so that a count is never added twice.
    std::mutex recording;
};

// One state's jobs: every table above, each under its own mutex, taken in the order written at the
// top of this file.
struct JobSystem {
    Scheduler scheduler;
    ReplayMap replays;
    JobTable table;
    ProgressRows rows;
    PanelJobs panel;
    InterruptedWork interrupted;
};

// The state's job system (set-up, or the test that made the state, gives it one).
JobSystem& jobs_of(const AppState& state);

// A starter's accepted request.
struct JobRequest {
    Uuid id;
    std::string kind; // "compress", "compress_each", "extract", "pdf_protect", "pdf_protect_each", "pdf_unprotect"
    std::optional<Replay> replay; // none for work that cannot be made again (a typed password)
    bool start_at_once = false;   // a typed password: runs whatever the limit, never waits
    JobBody body;
};

// The number of jobs that may run at once: queue mode 1, parallel mode max_parallel within 1..4;
// 1 while no ledger is open.
unsigned jobs_parallel_limit(const AppState& state);
// max_parallel alone within 1..4, for starting a waiting job by hand.
unsigned jobs_start_now_limit(const AppState& state);
// notify.on_complete and clipboard.auto_copy of the effective settings; the defaults without a ledger.
AfterJob notify_settings_read(const AppState& state);

// Registers the job and runs it at once, or queues it behind the waiting jobs ("job://queued",
// the queue file rewritten). Returns the job's id.
Uuid jobs_register(AppState& state, JobRequest request);

// The end of a running job: it leaves the running list and the waiting jobs that now fit start,
// each with "job://started" before its worker.
void jobs_schedule_next(const AppState& state, const Uuid& ended);
// After a settings change: the waiting jobs that fit under the new limit start.
void jobs_reschedule(const AppState& state);

enum class StartNow : std::uint8_t { started, not_waiting, full };
std::string_view start_now_name(StartNow answer); // "started", "not_waiting", "full"
StartNow job_start_now(const AppState& state, const Uuid& id);

// The waiting job taken out of the queue for its cancellation (the queue file rewritten); none when
// the id does not wait.
struct CancelledWaiting {
    std::string kind;
    AfterJob after;
};
std::optional<CancelledWaiting> scheduler_take_waiting(const AppState& state, const Uuid& id);

// Rows and views.
void jobs_panel_insert(JobSystem& jobs, const Uuid& id, std::string_view kind);
void jobs_set_status(JobSystem& jobs, const Uuid& id, std::string_view kind, bool waiting);
void jobs_panel_set_status(JobSystem& jobs, const Uuid& id, bool queued);
// Removes the row; then lets the small progress window follow (the state's progress hook).
void jobs_panel_remove(AppState& state, const Uuid& id);
// Removes the view and every occurrence of the id from PanelJobs.
void jobs_table_remove(JobSystem& jobs, const Uuid& id);
// The row's title and whether the main window describes the job (the job_describe command).
void jobs_panel_describe(JobSystem& jobs, const Uuid& id, std::string title, bool described_in_main);

// For interrupted.hpp: the records of an earlier run that stay in the queue file, after the
// waiting jobs, until their "not run" count is in the ledger.
void scheduler_set_unrecorded(JobSystem& jobs, std::vector<Waiting> records);
std::size_t scheduler_unrecorded_count(JobSystem& jobs);
// Drops the first `count` of them and rewrites the file in `data_dir`.
void scheduler_drop_unrecorded(JobSystem& jobs, std::size_t count, const std::filesystem::path& data_dir);
// Drops one record equal to each of `records` (uncounted, or kept after a failed restart) and
// rewrites the file.
void scheduler_drop_unrecorded(JobSystem& jobs, const std::vector<Waiting>& records,
                               const std::filesystem::path& data_dir);
// Keeps records whose restart failed in the file, after the others, until a restart takes them.
void scheduler_keep_failed(JobSystem& jobs, const std::vector<Waiting>& records, const std::filesystem::path& data_dir);

// From now on no waiting job starts, and new ones wait: the program is ending, and the queue file
// keeps them for the next start.
void jobs_hold_waiting(JobSystem& jobs);

// The number of jobs in the running list, and the ids in the waiting queue, for tests.
std::size_t scheduler_running_count(JobSystem& jobs);
std::vector<Uuid> scheduler_waiting_ids(JobSystem& jobs);
// The ids in the running list.
std::vector<Uuid> scheduler_running_ids(JobSystem& jobs);

} // namespace kesra::app
