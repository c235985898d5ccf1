// JobReporter: how the core's long operations (compress, extract, PDF jobs) report progress and
// ask the user questions. The core never talks to a window or a terminal; each program passes
// its own reporter. Not for rendering: how progress is shown belongs to the programs.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kesra {

// The job's shared cancel flag; another thread may set it at any time.
using CancelFlag = std::atomic<bool>;

// The phase a job reports, in wire order.
enum class JobPhase : std::uint8_t { compress, verify, hash, extract, purge };

// "compress", "verify", "hash", "extract", "purge".
std::string_view job_phase_name(JobPhase phase);
std::optional<JobPhase> job_phase_from_name(std::string_view name);

// The answer to a name conflict, in wire order.
enum class ConflictChoice : std::uint8_t { overwrite, keep_both, skip };

// "overwrite", "keep_both", "skip".
std::string_view conflict_choice_name(ConflictChoice choice);
std::optional<ConflictChoice> conflict_choice_from_name(std::string_view name);

struct ConflictAnswer {
    ConflictChoice choice = ConflictChoice::keep_both;
    bool apply_to_all = false; // use the same choice for every later conflict of the archive
};

// All calls of one job come from its worker thread, one at a time. No operation fails; a report
// that cannot be delivered is dropped. The caller checks cancellation itself, also after a question.
class JobReporter {
public:
    virtual ~JobReporter() = default;

    // The job enters `phase`. Never blocks.
    virtual void set_phase(JobPhase phase) = 0;
    // A fresh measure of the work that follows (done goes back to 0). Never blocks.
    virtual void set_total(std::uint64_t total) = 0;
    // The item now worked on; carried by the next progress report. Never blocks.
    virtual void set_current(std::string_view name) = 0;
    // n more units done since the last call; receivers may throttle. Never blocks.
    virtual void advance(std::uint64_t n) = 0;
    // Trying saved-password candidate `done` of `total`. Never blocks.
    virtual void candidate(std::uint64_t done, std::uint64_t total) = 0;
    // Go on with an archive over the entry limit? `exact`: `count` is the archive's stated entry
    // count; otherwise the limit passed while counting. Blocks until answered.
    virtual bool confirm_many(std::uint64_t count, bool exact) = 0;
    // What to do with the new file `name` whose destination already holds that name. Blocks.
    virtual ConflictAnswer conflict(std::string_view name) = 0;
};

// A reporter for callers without a user: reports vanish, questions get the cautious answer
// (stop on too many entries; keep both on a conflict, not for all).
class NullJobReporter : public JobReporter {
public:
    void set_phase(JobPhase) override {}
    void set_total(std::uint64_t) override {}
    void set_current(std::string_view) override {}
    void advance(std::uint64_t) override {}
    void candidate(std::uint64_t, std::uint64_t) override {}
    bool confirm_many(std::uint64_t, bool) override { return false; }
    ConflictAnswer conflict(std::string_view) override { return {}; }
};

} // namespace kesra
