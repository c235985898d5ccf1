// JobEvents: the desktop program's JobReporter, one per running job. Progress becomes
// "job://progress" (at each new total, at most every 100 ms while the work advances, and at the
// flush after the work), which also moves the job's progress row and the main window's taskbar
// progress; saved-password tries become "job://candidate". The two questions (confirm_many,
// conflict) put the question to a window and wait for the answer commands or the cancel flag
// (questions.hpp). SilentReporter is the core's NullJobReporter, for the items of batch jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kesra/job_reporter.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

using SilentReporter = NullJobReporter;

inline constexpr std::chrono::milliseconds kProgressInterval{100};

class JobEvents final : public JobReporter {
public:
    JobEvents(AppState& state, const Uuid& id, std::shared_ptr<JobControl> control);
    JobEvents(const JobEvents&) = delete;
    JobEvents& operator=(const JobEvents&) = delete;

    void set_phase(JobPhase phase) override;
    void set_total(std::uint64_t total) override;
    void set_current(std::string_view name) override;
    void advance(std::uint64_t n) override;
    void candidate(std::uint64_t done, std::uint64_t total) override;
    bool confirm_many(std::uint64_t count, bool exact) override;
    ConflictAnswer conflict(std::string_view name) override;

    // The last progress event, at once, after the core operation returned.
    void flush();

    const Uuid& id() const { return id_; }
    const JobControl& control() const { return *control_; }

private:
    // State lock held.
    void emit_progress();

    AppState& state_;
    const Uuid id_;
    const std::string id_text_;
    const std::shared_ptr<JobControl> control_;

    std::mutex mutex_;
    std::string current_;
    std::chrono::steady_clock::time_point last_emit_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::optional<JobPhase> phase_;
    bool broken_ = false; // a report failed midway: later reports do nothing
};

// min(done, total) * 100 / total, 0 for a total of 0.
unsigned progress_percent(std::uint64_t done, std::uint64_t total);

// The taskbar progress of the main window: none clears it. Nothing while no main window is open.
void set_main_window_progress(std::optional<unsigned> percent);

} // namespace kesra::app
