// CliReporter: the command-line program's JobReporter. It shows a one-line progress indicator on
// standard error for a person at a terminal, at most every 200 ms, and answers the job's questions
// with answers fixed when it is built. It never reads standard input nor writes standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "kesra/job_reporter.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

class CliReporter final : public JobReporter {
public:
    using Clock = std::chrono::steady_clock;

    // Progress shows only without --json and --quiet and when standard error is a terminal.
    // `allow_many_entries` is the answer to confirm_many (extract's --allow-many-entries).
    CliReporter(const OutputFlags& flags, bool allow_many_entries);
    // With the progress decision made by the caller (for tests).
    CliReporter(bool show_progress, bool allow_many_entries);

    bool show_progress() const { return show_progress_; }

    void set_phase(JobPhase) override {}
    void set_total(std::uint64_t total) override;
    void set_current(std::string_view) override {}
    void advance(std::uint64_t n) override;
    void candidate(std::uint64_t, std::uint64_t) override {}
    bool confirm_many(std::uint64_t, bool) override { return allow_many_entries_; }
    ConflictAnswer conflict(std::string_view) override { return {ConflictChoice::keep_both, false}; }

    // advance() with the clock reading given, for tests of the spacing.
    void advance_at(std::uint64_t n, Clock::time_point now);

private:
    std::mutex mutex_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    Clock::time_point last_print_;
    const bool show_progress_;
    const bool allow_many_entries_;
};

// "\r{percent:3}%  {done} / {total} MB": the progress line, without a line feed.
std::string progress_line(std::uint64_t done, std::uint64_t total);

// After a job whose reporter showed progress: blanks the last progress line on standard error.
void blank_progress_line(const CliReporter& reporter);

} // namespace kesra::cli
