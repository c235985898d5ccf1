/*
 * Turns the reports of a running job into shell events, its progress row and the main window's
 * progress. The state calls store their values under mutex_, and emit_progress, entered with that
 * lock held, sends a full snapshot of them. advance thins out its events, so flush sends what was
 * held back at the end. A failure while storing or sending sets broken_, after which the state
 * calls do nothing; candidate reads just the constant id text and needs neither lock nor flag.
 */
#include "jobs/job_events.hpp"

#include <algorithm>
#include <limits>

#include "jobs/payloads.hpp"
#include "jobs/registry.hpp"
#include "shell/shell.hpp"

namespace kesra::app {

JobEvents::JobEvents(AppState& state, const Uuid& id, std::shared_ptr<JobControl> control)
    : state_(state), id_(id), id_text_(id.to_string()), control_(std::move(control)),
      last_emit_(std::chrono::steady_clock::now()) {}

void JobEvents::set_phase(JobPhase phase) {
    const std::lock_guard lock(mutex_);
    if (!broken_)
        phase_ = phase;
}

void JobEvents::set_total(std::uint64_t total) {
    const std::lock_guard lock(mutex_);
    if (broken_)
        return;
    // A new total starts a new count. last_emit_ stays as it is, so this event does not delay the
    // next one from advance.
    total_ = total;
    done_ = 0;
    emit_progress();
}

void JobEvents::set_current(std::string_view name) {
    const std::lock_guard lock(mutex_);
    if (broken_)
        return;
    try {
        // The copy may fail for want of memory; the exception must not reach the working job. The
        // name goes out with the next progress event.
        current_.assign(name);
    } catch (...) {
        broken_ = true;
    }
}

void JobEvents::advance(std::uint64_t n) {
    const std::lock_guard lock(mutex_);
    if (broken_)
        return;
    done_ += n; // wraps, never clamped to the total
    const auto now = std::chrono::steady_clock::now();
    // After an event at 0 ms, advances at 40 and 90 ms just add to done_, and one at 100 ms sends
    // the sum.
    if (now < last_emit_ || now - last_emit_ < kProgressInterval)
        return;
    last_emit_ = std::chrono::steady_clock::now();
    emit_progress();
}

void JobEvents::candidate(std::uint64_t done, std::uint64_t total) {
    OrderedJson payload = OrderedJson::object();
    payload["job_id"] = id_text_;
    payload["done"] = done;
    payload["total"] = total;
    try {
        shell::emit_text("job://candidate", json_text(payload));
    } catch (...) {
        // Reporting never fails the job.
    }
}

void JobEvents::flush() {
    const std::lock_guard lock(mutex_);
    if (!broken_)
        emit_progress();
}

void JobEvents::emit_progress() {
    try {
        OrderedJson payload = OrderedJson::object();
        payload["job_id"] = id_text_;
        payload["phase"] = phase_ ? OrderedJson(job_phase_name(*phase_)) : OrderedJson(nullptr);
        payload["done"] = done_;
        payload["total"] = total_;
        payload["current"] = current_;
        // Sent under the state lock, so the events of one job leave in the order of its reports.
        shell::emit_text("job://progress", json_text(payload));
        set_main_window_progress(progress_percent(done_, total_));
        auto& rows = jobs_of(state_).rows;
        // Taken while mutex_ is held, so code that holds rows.mutex must not call a state report,
        // or the two could deadlock.
        const std::lock_guard lock(rows.mutex);
        if (const auto it = rows.rows.find(id_); it != rows.rows.end()) {
            ProgressRow& row = it->second;
            // started_at moves with the phase alone, so it times the current phase and not the
            // whole job.
            if (row.phase != phase_) {
                row.phase = phase_;
                row.started_at = std::chrono::steady_clock::now();
            }
            row.done = done_;
            row.total = total_;
        }
    } catch (...) {
        broken_ = true;
    }
}

unsigned progress_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0)
        return 0;
    const std::uint64_t part = std::min(done, total);
    constexpr std::uint64_t kSafe = std::numeric_limits<std::uint64_t>::max() / 100;
    // part * 100 cannot overflow while total is at most kSafe: 3 of 8 gives 300 / 8 = 37. Above
    // that the total is divided first.
    const std::uint64_t percent = total <= kSafe ? part * 100 / total : part / (total / 100);
    return static_cast<unsigned>(std::min<std::uint64_t>(percent, 100));
}

void set_main_window_progress(std::optional<unsigned> percent) {
    shell::set_progress("main", percent);
}

} // namespace kesra::app
