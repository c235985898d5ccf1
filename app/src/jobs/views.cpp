#include "jobs/views.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "jobs/questions.hpp"
#include "kesra/utf8.hpp"
#include "shell/shell.hpp"

namespace kesra::app {
namespace {

constexpr std::size_t kMiniRows = 3;
// Fifty turns of 100 ms: the wait lasts about five seconds at most, and then the work goes on even
// if the window is still there.
constexpr int kReleaseWaitTurns = 50;
constexpr std::chrono::milliseconds kReleaseTurn{100};

void panel_release_worker(AppState& state, std::vector<Uuid> ids) {
    for (int i = 0; i < kReleaseWaitTurns && shell::window_exists("quick"); ++i)
        std::this_thread::sleep_for(kReleaseTurn);
    for (const auto& id : ids) {
        {
            // The job may have ended during the wait, in which case it is skipped. The inner block
            // releases the mutex before the question functions are called.
            auto& table = jobs_of(state).table;
            const std::lock_guard lock(table.mutex);
            if (!table.views.contains(id))
                continue;
        }
        if (confirm_in_main(jobs_of(state), id))
            confirm_in_quick(state, id);
    }
}

} // namespace

OrderedJson job_view_to_json(const JobView& view) {
    OrderedJson inputs = OrderedJson::array();
    for (const auto& input : view.inputs)
        inputs.push_back(input);
    OrderedJson out = OrderedJson::object();
    out["job_id"] = view.job_id.to_string();
    out["kind"] = view.kind;
    out["title"] = view.title;
    out["inputs"] = std::move(inputs);
    out["status"] = view.status;
    // Both question members are written even when no question is open, as null, so a reader finds
    // the same keys in every job object.
    if (view.confirm) {
        OrderedJson confirm = OrderedJson::object();
        confirm["count"] = view.confirm->count;
        confirm["exact"] = view.confirm->exact;
        out["confirm"] = std::move(confirm);
    } else {
        out["confirm"] = nullptr;
    }
    if (view.conflict) {
        OrderedJson conflict = OrderedJson::object();
        conflict["name"] = *view.conflict;
        out["conflict"] = std::move(conflict);
    } else {
        out["conflict"] = nullptr;
    }
    return out;
}

bool describe_job(JobSystem& jobs, const Uuid& id, std::string title, std::vector<std::string> inputs,
                  std::optional<std::string> owner_label) {
    JobView copy;
    {
        auto& table = jobs.table;
        const std::lock_guard lock(table.mutex);
        const auto it = table.views.find(id);
        if (it == table.views.end())
            return false;
        it->second.title = std::move(title);
        // An empty list means the caller has no inputs to give, and the known ones stay. Title and
        // owner are overwritten in any case, so passing no owner clears it.
        if (!inputs.empty())
            it->second.inputs = std::move(inputs);
        it->second.owner_label = std::move(owner_label);
        // The copy lets the JSON be built and the event sent without the table's mutex.
        copy = it->second;
    }
    shell::emit_text("job://described", json_text(job_view_to_json(copy)));
    return true;
}

// The jobs come in the order of their ids, not of their registration.
std::string jobs_snapshot_text(JobSystem& jobs) {
    OrderedJson out = OrderedJson::array();
    auto& table = jobs.table;
    const std::lock_guard lock(table.mutex);
    for (const auto& [id, view] : table.views)
        out.push_back(job_view_to_json(view));
    return json_text(out);
}

std::string panel_take_jobs_text(JobSystem& jobs) {
    std::vector<Uuid> ids;
    {
        auto& panel = jobs.panel;
        const std::lock_guard lock(panel.mutex);
        // The swap empties the shared list, so each id is handed out once and a second call gives
        // an empty array until new ids arrive. The panel's mutex is released before the table's is
        // taken.
        ids.swap(panel.ids);
    }
    OrderedJson out = OrderedJson::array();
    auto& table = jobs.table;
    const std::lock_guard lock(table.mutex);
    for (const auto& id : ids) {
        // An id whose view has been removed in the meantime is left out.
        if (const auto it = table.views.find(id); it != table.views.end())
            out.push_back(job_view_to_json(it->second));
    }
    return json_text(out);
}

void panel_release(AppState& state, std::span<const Uuid> ids) {
    // Copies are kept so that the notices can be written after the table's mutex is released. Ids
    // without a view are ignored.
    std::vector<JobView> released;
    {
        auto& table = jobs_of(state).table;
        const std::lock_guard lock(table.mutex);
        for (const auto& id : ids) {
            if (const auto it = table.views.find(id); it != table.views.end()) {
                it->second.owner_label.reset();
                released.push_back(it->second);
            }
        }
    }
    std::vector<Uuid> reroute;
    for (const auto& view : released) {
        if (view.confirm || view.conflict)
            reroute.push_back(view.job_id);
        (void)job_notice_insert_new(state.notices, view.job_id,
                                    JobNotice{view.inputs.empty() ? std::string() : view.inputs.front(), view.kind});
    }
    if (reroute.empty())
        return;
    try {
        // The ids are moved into the thread, but the state is passed by reference and must outlive
        // the detached thread.
        std::thread(panel_release_worker, std::ref(state), std::move(reroute)).detach();
    } catch (const std::system_error&) {
        // The questions stay where they are; the main window or the panel still answers them.
    }
}

// Assumes the average speed so far continues. With 30 of 100 done after 10 seconds the rate is 3
// per second, the remaining 70 need 23.3 seconds, and the result is 24.
std::optional<std::uint64_t> mini_progress_eta(std::uint64_t done, std::uint64_t total, double elapsed) {
    if (elapsed < 0)
        elapsed = 0;
    // Zero done would give a rate of zero to divide by, and done above total would wrap the
    // unsigned subtraction. Under two seconds no estimate is given.
    if (done == 0 || done >= total || elapsed < 2.0)
        return std::nullopt;
    const double rate = static_cast<double>(done) / elapsed;
    const double estimate = static_cast<double>(total - done) / rate;
    // Written as a negation so that a NaN is rejected too. Less than one second left gives no
    // estimate.
    if (!(estimate >= 1.0))
        return std::nullopt;
    const double up = std::ceil(estimate);
    // This is 2 to the power of 64, the first value that no longer fits; converting it or anything
    // larger to the integer type would be undefined.
    if (up >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(up);
}

std::string mini_progress_text(JobSystem& jobs, std::chrono::steady_clock::time_point now) {
    OrderedJson rows = OrderedJson::array();
    std::size_t shown = 0;
    {
        auto& table = jobs.rows;
        const std::lock_guard lock(table.mutex);
        // The pointers lead into the map and hold only under the lock, so the rows are turned into
        // JSON before it is released.
        std::vector<std::pair<const Uuid*, const ProgressRow*>> picked;
        for (const auto& [id, row] : table.rows) {
            if (row.described_in_main)
                picked.emplace_back(&id, &row);
        }
        // Oldest first; rows added at the same instant keep the map's order by id.
        std::stable_sort(picked.begin(), picked.end(),
                         [](const auto& a, const auto& b) { return a.second->added_at < b.second->added_at; });
        shown = picked.size();
        for (std::size_t i = 0; i < std::min(shown, kMiniRows); ++i) {
            const ProgressRow& row = *picked[i].second;
            // A job may have started after the caller took the time, and then the elapsed time
            // counts as zero.
            const double elapsed =
                row.started_at > now ? 0.0 : std::chrono::duration<double>(now - row.started_at).count();
            const auto eta = mini_progress_eta(row.done, row.total, elapsed);
            OrderedJson r = OrderedJson::object();
            r["job_id"] = picked[i].first->to_string();
            r["kind"] = row.kind;
            r["title"] = row.title.value_or(std::string());
            r["phase"] = row.phase ? OrderedJson(job_phase_name(*row.phase)) : OrderedJson(nullptr);
            r["done"] = row.done;
            r["total"] = row.total;
            r["eta_secs"] = eta ? OrderedJson(*eta) : OrderedJson(nullptr);
            r["waiting"] = row.waiting;
            r["queued"] = row.queued;
            rows.push_back(std::move(r));
        }
    }
    OrderedJson out = OrderedJson::object();
    out["rows"] = std::move(rows);
    // Counts the picked rows that did not fit: five give 2, three or fewer give 0. The test keeps
    // the unsigned subtraction from wrapping.
    out["more"] = shown > kMiniRows ? shown - kMiniRows : 0;
    return json_text(out);
}

std::string path_display_name(std::string_view path) {
    // The last component, as components() gives them without "." and the empty one of a final "/".
    std::string last;
    for (const auto& part : std::filesystem::path{std::string(path)}) {
        const std::string s = part.string();
        if (!s.empty() && s != ".")
            last = s;
    }
    // Without a usable name the whole path is shown: "/" and "a/.." come back as they are, while
    // "/home/docs/" gives "docs".
    if (last.empty() || last == "/" || last == "..")
        return utf8_lossy(path);
    return utf8_lossy(last);
}

} // namespace kesra::app
