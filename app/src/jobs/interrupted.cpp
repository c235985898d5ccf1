#include "jobs/interrupted.hpp"

#include <array>
#include <mutex>

#include "jobs/registry.hpp"
#include "kesra/ledger_recovery.hpp"

namespace kesra::app {
namespace {

struct InterruptedWork {
    std::mutex mutex;
    std::vector<Waiting> records;
};

InterruptedWork& interrupted_work() {
    static InterruptedWork* w = new InterruptedWork;
    return *w;
}

// Held for the whole of one counting, so that a count is never added twice.
std::mutex& recording_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

constexpr std::array<std::string_view, 5> kKinds{"compress", "compress_each", "extract", "pdf_protect",
                                                 "pdf_unprotect"};

std::array<ReplayStarter, 5>& starters() {
    static std::array<ReplayStarter, 5> table{};
    return table;
}

void hook(std::string_view step) {
    if (queue_file_test_hook)
        queue_file_test_hook(step);
}

} // namespace

void queued_work_take_over(AppState& state) {
    QueueFileContents contents = queue_file_load(state.data_dir_path);
    hook("read");
    if (contents.state != QueueFileRead::read)
        return;
    if (contents.records.empty()) {
        queue_file_write(state.data_dir_path, {});
        return;
    }
    {
        auto& work = interrupted_work();
        const std::lock_guard lock(work.mutex);
        work.records = contents.records;
    }
    scheduler_set_unrecorded(std::move(contents.records));
    interrupted_record_pending(state);
}

void interrupted_record_pending(AppState& state) {
    const std::lock_guard recording(recording_lock());
    const std::size_t count = scheduler_unrecorded_count();
    if (count == 0)
        return;
    const auto handle = ledger_handle(state);
    const auto* ledger = std::get_if<LedgerHandle>(&handle);
    if (!ledger || !*ledger)
        return;
    const auto not_run = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
    const Status saved =
        (*ledger)->ledger.write([&](SqlConnection& conn) { return interrupted_notice_save(conn, 0, 0, not_run); });
    // A failed count keeps the records in the file for a later ledger or start.
    if (!saved.ok())
        return;
    scheduler_drop_unrecorded(count, state.data_dir_path);
}

void replay_starter_set(std::string_view kind, ReplayStarter starter) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == kind)
            starters()[i] = starter;
    }
}

std::size_t replay_start(AppState& state) {
    std::vector<Waiting> records;
    {
        auto& work = interrupted_work();
        const std::lock_guard lock(work.mutex);
        records.swap(work.records);
    }
    std::size_t started = 0;
    std::vector<Waiting> handed;
    std::vector<Waiting> kept;
    for (auto& record : records) {
        const ReplayStarter starter = starters()[record.replay.index()];
        // Nothing can run this kind yet: the work waits for a run that can.
        if (!starter) {
            kept.push_back(std::move(record));
            continue;
        }
        auto id = Uuid::new_v4();
        if (id.ok() && starter(state, *id, record.replay))
            ++started;
        handed.push_back(std::move(record));
    }
    if (!kept.empty()) {
        auto& work = interrupted_work();
        const std::lock_guard lock(work.mutex);
        work.records.insert(work.records.begin(), kept.begin(), kept.end());
    }
    // The user ran them again: they no longer wait in the file for a count (the jobs that wait
    // are in it as jobs of this run).
    if (!handed.empty()) {
        const std::lock_guard recording(recording_lock());
        scheduler_drop_unrecorded(handed, state.data_dir_path);
    }
    return started;
}

std::vector<Waiting> interrupted_work_copy() {
    auto& work = interrupted_work();
    const std::lock_guard lock(work.mutex);
    return work.records;
}

} // namespace kesra::app
