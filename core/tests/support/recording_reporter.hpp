// A JobReporter that records every call, for tests that check what a job reported.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kesra/job_reporter.hpp"

namespace kesra::test {

// Each override appends its arguments to its own vector, so order is kept within one kind of call
// but not between kinds. The two calls that return an answer give back a preset field, whatever
// they were asked. Hooks run inside the reporting call, which lets a test act in the middle of a
// job.
class RecordingReporter final : public JobReporter {
public:
    std::vector<JobPhase> phases;
    std::vector<std::uint64_t> totals;
    std::vector<std::string> currents;
    std::vector<std::uint64_t> advances;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates;
    std::vector<std::pair<std::uint64_t, bool>> confirms;
    std::vector<std::string> conflicts;

    bool confirm_answer = false;
    // The braces value-initialise it, so a test that sets no answer still returns a determinate
    // one.
    ConflictAnswer conflict_answer{};
    std::function<void()> on_advance;       // runs after each advance is recorded
    std::function<void(JobPhase)> on_phase; // runs after each phase is recorded

    void set_phase(JobPhase p) override {
        phases.push_back(p);
        // An empty std::function throws when called, hence the test.
        if (on_phase)
            on_phase(p);
    }
    void set_total(std::uint64_t t) override { totals.push_back(t); }
    // Copies the characters, since the view may not outlive the call.
    void set_current(std::string_view name) override { currents.emplace_back(name); }
    void advance(std::uint64_t n) override {
        // Stored before the hook runs, so the hook finds n in advances.back().
        advances.push_back(n);
        if (on_advance)
            on_advance();
    }
    void candidate(std::uint64_t done, std::uint64_t total) override { candidates.emplace_back(done, total); }
    bool confirm_many(std::uint64_t count, bool exact) override {
        confirms.emplace_back(count, exact);
        return confirm_answer;
    }
    ConflictAnswer conflict(std::string_view name) override {
        conflicts.emplace_back(name);
        return conflict_answer;
    }
};

} // namespace kesra::test
