/*
 * Carries the queue file's records through two holders: the list in jobs.interrupted, which
 * replay_start works through, and the scheduler's unrecorded records, which wait to be counted in
 * the ledger. queued_work_take_over fills both, and interrupted_record_pending empties the second
 * once a ledger takes the count. The list is guarded by mutex, while recording is held during
 * counting and dropping; no function here takes one while holding the other.
 */
#include "jobs/interrupted.hpp"

#include <nlohmann/json.hpp>

#include "jobs/job_hooks.hpp"
#include "jobs/registry.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/utf8.hpp"

namespace kesra::app {

void queued_work_take_over(AppState& state) {
    QueueFileContents contents = queue_file_load(state.data_dir_path);
    queue_file_step("read");
    if (contents.state != QueueFileRead::read)
        return;
    if (contents.records.empty()) {
        queue_file_write(state.data_dir_path, {});
        return;
    }
    auto& jobs = jobs_of(state);
    {
        auto& work = jobs.interrupted;
        const std::lock_guard lock(work.mutex);
        // Copied, not moved: the same records go to the scheduler below, and that move has to come
        // last.
        work.records = contents.records;
    }
    scheduler_set_unrecorded(jobs, std::move(contents.records));
    interrupted_record_pending(state);
}

void interrupted_record_pending(AppState& state) {
    auto& jobs = jobs_of(state);
    // Held from reading the count to dropping the records, so two calls at once cannot count the
    // same records twice.
    const std::lock_guard recording(jobs.interrupted.recording);
    const std::size_t count = scheduler_unrecorded_count(jobs);
    if (count == 0)
        return;
    const auto handle = ledger_handle(state);
    const auto* ledger = std::get_if<LedgerHandle>(&handle);
    // Covers both an answer that is no handle and a null handle; the records then stay for a later
    // call.
    if (!ledger || !*ledger)
        return;
    // The notice takes 32 bits, so a larger count is capped instead of wrapping round.
    const auto not_run = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
    const Status saved =
        (*ledger)->ledger.write([&](SqlConnection& conn) { return interrupted_notice_save(conn, 0, 0, not_run); });
    // A failed count keeps the records in the file for a later ledger or start.
    if (!saved.ok())
        return;
    // Drops as many as were counted, and only after the write succeeded; dropping first would lose
    // them if it failed.
    scheduler_drop_unrecorded(jobs, count, state.data_dir_path);
}

ErrorDto replay_options_unreadable() {
    return ErrorDto{.code = "INVALID_ARGUMENT", .message = "invalid argument: the kept options cannot be read"};
}

std::string replay_outcome_json(const ReplayOutcome& outcome) {
    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (const auto& [record, error] : outcome.failed) {
        const std::string path = std::visit(
            [](const auto& r) -> std::string {
                // Chosen at compile time for each kind: one with a list of paths shows its first,
                // or an empty string if it has none; the others show their single path.
                if constexpr (requires { r.paths; })
                    return r.paths.empty() ? std::string() : r.paths.front();
                else
                    return r.path;
            },
            record.replay);
        failed.push_back({{"kind", std::string(replay_kind_name(record.replay))},
                          {"path", utf8_lossy(path)},
                          {"code", error.code},
                          {"message", utf8_lossy(error.message)}});
    }
    nlohmann::ordered_json answer;
    answer["started"] = outcome.started;
    answer["failed"] = std::move(failed);
    return answer.dump();
}

// Sorts the records into started, refused and without a starter. With A started, B refused and C
// lacking a starter, started is 1, failed names B, the list holds B and C again, and A is dropped
// from the unrecorded ones.
ReplayOutcome replay_start(AppState& state) {
    auto& jobs = jobs_of(state);
    auto& work = jobs.interrupted;
    std::vector<Waiting> records;
    {
        const std::lock_guard lock(work.mutex);
        // Empties the list in one step, so a second call meanwhile cannot start the same records,
        // and the starters run without the lock.
        records.swap(work.records);
    }
    const auto& starters = job_hooks_of(state).replay_starters;
    ReplayOutcome outcome;
    std::vector<Waiting> handed;
    std::vector<Waiting> kept;
    std::vector<Waiting> failed;
    for (auto& record : records) {
        const auto found = starters.find(replay_kind_name(record.replay));
        const ReplayStarter starter = found == starters.end() ? nullptr : found->second;
        // Nothing can run this kind yet: the work waits for a run that can.
        if (!starter) {
            kept.push_back(std::move(record));
            continue;
        }
        auto id = Uuid::new_v4();
        // If no id can be made, the record is treated like one its starter refused.
        std::optional<ErrorDto> refused = id.ok() ? starter(state, *id, record.replay)
                                                  : ErrorDto{.code = "INTERNAL", .message = id.error().message()};
        if (!refused) {
            ++outcome.started;
            handed.push_back(std::move(record));
            continue;
        }
        // The record is copied twice before the last line moves it away, so that order must stay.
        outcome.failed.emplace_back(record, std::move(*refused));
        failed.push_back(record);
        kept.push_back(std::move(record));
    }
    if (!failed.empty()) {
        const std::lock_guard recording(work.recording);
        scheduler_keep_failed(jobs, failed, state.data_dir_path);
    }
    if (!kept.empty()) {
        const std::lock_guard lock(work.mutex);
        // Put back at the front in their old order, ahead of anything added while the starters
        // ran.
        work.records.insert(work.records.begin(), kept.begin(), kept.end());
    }
    // The user ran them again: they no longer wait in the file for a count (the jobs that wait
    // are in it as jobs of this run).
    if (!handed.empty()) {
        const std::lock_guard recording(work.recording);
        scheduler_drop_unrecorded(jobs, handed, state.data_dir_path);
    }
    return outcome;
}

std::vector<Waiting> interrupted_work_copy(JobSystem& jobs) {
    auto& work = jobs.interrupted;
    const std::lock_guard lock(work.mutex);
    // The copy is made before the lock is released.
    return work.records;
}

} // namespace kesra::app
