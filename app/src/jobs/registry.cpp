/*
 * Decides which registered jobs run and which wait, and keeps the queue file in step with that.
 * jobs_register puts a job straight into the running list or behind the waiting queue, where its
 * start closure is stored. When a job ends, the settings change or the user asks, ids move from
 * waiting to running and their stored starts are taken out. The lists change and the file is
 * rewritten under the Scheduler mutex, while the starts run after it is released. The remaining
 * functions keep the views, the progress rows and the records of an earlier run, each under the
 * mutex of its own table.
 */
#include "jobs/registry.hpp"

#include <algorithm>

#include "jobs/job_hooks.hpp"
#include "jobs/worker.hpp"
#include "kesra/clock.hpp"
#include "kesra/effective_settings.hpp"
#include "shell/shell.hpp"

namespace kesra::app {

namespace {

constexpr unsigned kMaxParallel = 4;

// A second replay for the same id replaces the first.
void jobs_replay_insert(ReplayMap& m, const Uuid& id, Replay replay) {
    const std::lock_guard lock(m.mutex);
    m.replays.insert_or_assign(id, std::move(replay));
}

std::optional<Replay> jobs_replay_remove(ReplayMap& m, const Uuid& id) {
    const std::lock_guard lock(m.mutex);
    const auto it = m.replays.find(id);
    if (it == m.replays.end())
        return std::nullopt;
    Replay replay = std::move(it->second);
    m.replays.erase(it);
    return replay;
}

// Gives none when the handle holds no open ledger. Each caller picks its own fallback: one job at
// a time for jobs_parallel_limit, the default settings for the others.
std::optional<Settings> effective_settings(const AppState& state) {
    const auto handle = ledger_handle(state);
    const auto* ledger = std::get_if<LedgerHandle>(&handle);
    if (!ledger || !*ledger)
        return std::nullopt;
    return policy_effective((*ledger)->data_dir, (*ledger)->ledger.settings_cache());
}

// A setting of 0 becomes 1, so the queue can still move, and 9 becomes 4.
unsigned clamp_parallel(std::uint8_t max_parallel) {
    return std::clamp<unsigned>(max_parallel, 1, kMaxParallel);
}

// Scheduler locked.
void save_queue_into(Scheduler& s, const std::filesystem::path& data_dir) {
    // The file is rebuilt whole each time, in the order waiting jobs, unrecorded, failed. A job
    // waiting without a replay is passed over. With waiting A and B, where B has no replay,
    // unrecorded X, and failed X and Y, the file gets A, X, Y.
    std::vector<Waiting> records;
    for (const auto& id : s.waiting) {
        const auto it = s.starts.find(id);
        if (it != s.starts.end() && it->second.waiting)
            records.push_back(*it->second.waiting);
    }
    records.insert(records.end(), s.unrecorded.begin(), s.unrecorded.end());
    // A failed restart still waiting to be counted is in the file once, not twice.
    for (const auto& record : s.failed)
        if (std::find(s.unrecorded.begin(), s.unrecorded.end(), record) == s.unrecorded.end())
            records.push_back(record);
    queue_file_write(data_dir, records);
}

void save_queue_locked(Scheduler& s, const AppState& state) {
    save_queue_into(s, state.data_dir_path);
}

// Scheduler locked.
std::vector<Uuid> queue_promote_waiting(Scheduler& s, unsigned limit) {
    std::vector<Uuid> moved;
    // Takes from the front, so jobs start in the order they were queued. With limit 3, one job
    // running and A, B, C waiting, A and B move and C stays. The running list may already be
    // longer than the limit, because some starts bypass it; then nothing moves.
    while (s.running.size() < limit && !s.waiting.empty()) {
        moved.push_back(s.waiting.front());
        s.running.push_back(s.waiting.front());
        s.waiting.pop_front();
    }
    return moved;
}

// Scheduler locked.
std::vector<std::pair<Uuid, JobStart>> release_waiting_jobs(Scheduler& s, const std::vector<Uuid>& ids) {
    // Taking the entry out of the map together with its start means no later call can hand out the
    // same start again. Ids without an entry are skipped.
    std::vector<std::pair<Uuid, JobStart>> out;
    for (const auto& id : ids) {
        const auto it = s.starts.find(id);
        if (it == s.starts.end())
            continue;
        out.emplace_back(id, std::move(it->second.start));
        s.starts.erase(it);
    }
    return out;
}

void emit_job_id_event(std::string_view event, const Uuid& id) {
    OrderedJson payload = OrderedJson::object();
    payload["job_id"] = id.to_string();
    shell::emit_text(event, json_text(payload));
}

void emit_job_started(JobSystem& jobs, std::vector<std::pair<Uuid, JobStart>> released) {
    for (auto& [id, start] : released) {
        {
            auto& t = jobs.table;
            const std::lock_guard lock(t.mutex);
            auto [it, inserted] = t.views.try_emplace(id);
            if (inserted)
                it->second.job_id = id;
            it->second.status = "running";
        }
        jobs_panel_set_status(jobs, id, false);
        emit_job_id_event("job://started", id);
        if (start)
            std::move(start)();
    }
}

void promote_and_start(const AppState& state, const std::optional<Uuid>& ended) {
    // Read before the lock, so the settings are not looked up while the scheduler is held.
    const unsigned limit = jobs_parallel_limit(state);
    auto& jobs = jobs_of(state);
    auto& s = jobs.scheduler;
    std::vector<std::pair<Uuid, JobStart>> released;
    {
        const std::lock_guard lock(s.mutex);
        // The ended job gives up its slot before the promotion counts the running list. With limit
        // 2, A and B running and C waiting, the end of A leaves B, and C then fits.
        if (ended) {
            std::erase(s.running, *ended);
            std::erase(s.waiting, *ended);
        }
        // While the scheduler is held the limit is 0, so nothing is promoted and the waiting jobs
        // are written to the file again.
        released = release_waiting_jobs(s, queue_promote_waiting(s, s.held ? 0 : limit));
        // Written before the released starts run: a promoted job is no longer among the records
        // when its worker begins.
        save_queue_locked(s, state);
    }
    emit_job_started(jobs, std::move(released));
}

} // namespace

// state.jobs must be set before the first call. A const AppState still gives a changeable
// JobSystem, which is how the functions taking a const state can alter the queue.
JobSystem& jobs_of(const AppState& state) {
    return *state.jobs;
}

unsigned jobs_parallel_limit(const AppState& state) {
    const auto settings = effective_settings(state);
    if (!settings || settings->jobs.mode != JobsMode::parallel)
        return 1;
    return clamp_parallel(settings->jobs.max_parallel);
}

// Ignores the mode: in queue mode with max_parallel 3, jobs start by themselves one at a time, but
// the user can bring the number up to three by hand.
unsigned jobs_start_now_limit(const AppState& state) {
    const auto settings = effective_settings(state);
    return clamp_parallel(settings ? settings->jobs.max_parallel : JobsSettings{}.max_parallel);
}

AfterJob notify_settings_read(const AppState& state) {
    const Settings settings = effective_settings(state).value_or(Settings{});
    return {.on_complete = settings.notify.on_complete, .auto_copy = settings.clipboard.auto_copy};
}

Uuid jobs_register(AppState& state, JobRequest request) {
    const Uuid id = request.id;
    auto& jobs = jobs_of(state);
    // A job that starts at once never waits, so a replay stored earlier under its id is dropped
    // instead of being picked up further down.
    if (request.start_at_once)
        (void)jobs_replay_remove(jobs.replays, id);
    else if (request.replay)
        jobs_replay_insert(jobs.replays, id, std::move(*request.replay));
    // Read once here and carried with the job, so a later settings change does not alter what
    // happens after this job.
    const AfterJob after = notify_settings_read(state);
    auto control = std::make_shared<JobControl>();
    {
        // Declared before the lock guard, so it is destroyed after the guard: a replaced control
        // is released outside the lock.
        std::shared_ptr<JobControl> previous;
        const std::lock_guard lock(state.job_controls_lock);
        auto& slot = state.job_controls[id];
        previous = std::exchange(slot, control);
    }
    // Row and view exist before the scheduler decides, so a worker that starts at once finds them.
    // The status begins as running and is changed below if the job has to wait.
    jobs_panel_insert(jobs, id, request.kind);
    jobs_set_status(jobs, id, request.kind, false);
    JobContext context{.id = id, .kind = request.kind, .after = after, .control = control};
    // Holds the state by reference, so the state must outlive the time the job waits. Context and
    // body are moved into the worker, so the closure is good for one call.
    JobStart start = [&state, context = std::move(context), body = std::move(request.body)]() mutable {
        spawn_job_worker(state, std::move(context), std::move(body));
    };
    // Both the replay and the limit are fetched before the Scheduler lock, because the ReplayMap
    // mutex is never held with another.
    std::optional<Replay> replay = jobs_replay_remove(jobs.replays, id);
    const unsigned limit = jobs_parallel_limit(state);

    auto& s = jobs.scheduler;
    std::unique_lock lock(s.mutex);
    // A free slot is not enough: while others wait, a new job goes behind them and cannot
    // overtake. A job with start_at_once passes even when the list is full or held.
    if (request.start_at_once || (!s.held && s.waiting.empty() && s.running.size() < limit)) {
        s.running.push_back(id);
        // The id is already in the running list, so other registrations count its slot. The lock
        // must go before the start, since the job's end takes the same mutex in
        // jobs_schedule_next.
        lock.unlock();
        std::move(start)();
        return id;
    }
    s.waiting.push_back(id);
    std::optional<Waiting> waiting;
    if (replay)
        waiting = Waiting{.v = 1, .replay = std::move(*replay), .accepted_at = clock_now_text()};
    // The entry has to be in place before the save, which finds a job's record through this map.
    s.starts.insert_or_assign(id, WaitingStart{std::move(waiting), std::move(start), request.kind, after});
    save_queue_locked(s, state);
    // Before the unlock: an end that promotes this job can only come after its "waiting" status
    // and its "job://queued".
    jobs_set_status(jobs, id, request.kind, true);
    jobs_panel_set_status(jobs, id, true);
    emit_job_id_event("job://queued", id);
    return id;
}

void jobs_schedule_next(const AppState& state, const Uuid& ended) {
    promote_and_start(state, ended);
}

// No job is removed from the running list. After a lowered limit the running jobs carry on, and
// waiting ones start when enough of them have ended.
void jobs_reschedule(const AppState& state) {
    promote_and_start(state, std::nullopt);
}

std::string_view start_now_name(StartNow answer) {
    switch (answer) {
    case StartNow::started:
        return "started";
    case StartNow::not_waiting:
        return "not_waiting";
    case StartNow::full:
        return "full";
    }
    return "not_waiting";
}

// Takes the job from any place in the queue, passing those ahead of it: starting C out of A, B, C
// leaves A, B. An id that does not wait is reported as such even when all slots are taken, and a
// held scheduler answers full.
StartNow job_start_now(const AppState& state, const Uuid& id) {
    const unsigned limit = jobs_start_now_limit(state);
    auto& jobs = jobs_of(state);
    auto& s = jobs.scheduler;
    std::vector<std::pair<Uuid, JobStart>> released;
    {
        const std::lock_guard lock(s.mutex);
        const auto it = std::find(s.waiting.begin(), s.waiting.end(), id);
        if (it == s.waiting.end())
            return StartNow::not_waiting;
        if (s.held || s.running.size() >= limit)
            return StartNow::full;
        s.waiting.erase(it);
        s.running.push_back(id);
        released = release_waiting_jobs(s, {id});
        save_queue_locked(s, state);
    }
    emit_job_started(jobs, std::move(released));
    return StartNow::started;
}

// Runs under the same lock as promotion, so a job is either cancelled here or started, not both.
// Erasing the entry destroys the stored start without running it.
std::optional<CancelledWaiting> scheduler_take_waiting(const AppState& state, const Uuid& id) {
    auto& s = jobs_of(state).scheduler;
    const std::lock_guard lock(s.mutex);
    const auto it = std::find(s.waiting.begin(), s.waiting.end(), id);
    if (it == s.waiting.end())
        return std::nullopt;
    s.waiting.erase(it);
    CancelledWaiting out;
    if (const auto entry = s.starts.find(id); entry != s.starts.end()) {
        out = {std::move(entry->second.kind), entry->second.after};
        s.starts.erase(entry);
    }
    save_queue_locked(s, state);
    return out;
}

// Replaces an existing row completely, so its progress, title and phase begin anew.
void jobs_panel_insert(JobSystem& jobs, const Uuid& id, std::string_view kind) {
    const auto now = std::chrono::steady_clock::now();
    auto& r = jobs.rows;
    const std::lock_guard lock(r.mutex);
    r.rows.insert_or_assign(id, ProgressRow{.added_at = now, .started_at = now, .kind = std::string(kind)});
}

void jobs_set_status(JobSystem& jobs, const Uuid& id, std::string_view kind, bool waiting) {
    auto& t = jobs.table;
    const std::lock_guard lock(t.mutex);
    auto [it, inserted] = t.views.try_emplace(id);
    if (inserted)
        it->second.job_id = id;
    it->second.kind = std::string(kind);
    it->second.status = waiting ? "waiting" : "running";
}

void jobs_panel_set_status(JobSystem& jobs, const Uuid& id, bool queued) {
    auto& r = jobs.rows;
    const std::lock_guard lock(r.mutex);
    const auto it = r.rows.find(id);
    if (it == r.rows.end())
        return;
    it->second.queued = queued;
    // The time spent in the queue must not count as working time: after ten minutes of waiting and
    // five seconds of running, the estimate is worked out from five seconds.
    if (!queued)
        it->second.started_at = std::chrono::steady_clock::now();
}

void jobs_panel_remove(AppState& state, const Uuid& id) {
    {
        auto& r = jobs_of(state).rows;
        const std::lock_guard lock(r.mutex);
        r.rows.erase(id);
    }
    // Called after the rows' mutex is released, so that the hook can read the rows itself.
    if (const auto& changed = job_hooks_of(state).progress_rows_changed)
        changed(state);
}

void jobs_table_remove(JobSystem& jobs, const Uuid& id) {
    {
        auto& t = jobs.table;
        const std::lock_guard lock(t.mutex);
        t.views.erase(id);
    }
    // The second lock is taken after the first is released, as PanelJobs is not held with another
    // table.
    auto& p = jobs.panel;
    const std::lock_guard lock(p.mutex);
    std::erase(p.ids, id);
}

void jobs_panel_describe(JobSystem& jobs, const Uuid& id, std::string title, bool described_in_main) {
    auto& r = jobs.rows;
    const std::lock_guard lock(r.mutex);
    const auto it = r.rows.find(id);
    if (it == r.rows.end())
        return;
    it->second.title = std::move(title);
    it->second.described_in_main = described_in_main;
}

// Only replaces the list in memory; the file changes with the next save.
void scheduler_set_unrecorded(JobSystem& jobs, std::vector<Waiting> records) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    s.unrecorded = std::move(records);
}

std::size_t scheduler_unrecorded_count(JobSystem& jobs) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    return s.unrecorded.size();
}

void scheduler_drop_unrecorded(JobSystem& jobs, std::size_t count, const std::filesystem::path& data_dir) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    // The count is cut to the list's length: 5 with three records left erases three.
    s.unrecorded.erase(s.unrecorded.begin(),
                       s.unrecorded.begin() + static_cast<std::ptrdiff_t>(std::min(count, s.unrecorded.size())));
    save_queue_into(s, data_dir);
}

void scheduler_drop_unrecorded(JobSystem& jobs, const std::vector<Waiting>& records,
                               const std::filesystem::path& data_dir) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    // Each given record removes at most one equal one from each list, so of two equal unrecorded
    // records one stays. Both lists are searched because a record can be in both.
    for (const auto& record : records) {
        if (const auto found = std::find(s.unrecorded.begin(), s.unrecorded.end(), record); found != s.unrecorded.end())
            s.unrecorded.erase(found);
        if (const auto again = std::find(s.failed.begin(), s.failed.end(), record); again != s.failed.end())
            s.failed.erase(again);
    }
    save_queue_into(s, data_dir);
}

// A record already kept is not added again, so repeated failures do not lengthen the list.
void scheduler_keep_failed(JobSystem& jobs, const std::vector<Waiting>& records,
                           const std::filesystem::path& data_dir) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    for (const auto& record : records)
        if (std::find(s.failed.begin(), s.failed.end(), record) == s.failed.end())
            s.failed.push_back(record);
    save_queue_into(s, data_dir);
}

std::size_t scheduler_running_count(JobSystem& jobs) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    return s.running.size();
}

void jobs_hold_waiting(JobSystem& jobs) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    // Running jobs are not touched and the file is not rewritten here. Jobs with start_at_once
    // still run.
    s.held = true;
}

std::vector<Uuid> scheduler_running_ids(JobSystem& jobs) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    return s.running;
}

std::vector<Uuid> scheduler_waiting_ids(JobSystem& jobs) {
    auto& s = jobs.scheduler;
    const std::lock_guard lock(s.mutex);
    return {s.waiting.begin(), s.waiting.end()};
}

} // namespace kesra::app
