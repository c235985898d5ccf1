// What the front end's three places of jobs read: the JobView of each job with "job://described",
// the main window's snapshot, the quick window's jobs panel (taken and given back) and the rows of
// the small progress window with their time estimate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/registry.hpp"

namespace kesra::app {

// {"job_id", "kind", "title", "inputs", "status", "confirm": null or {"count", "exact"},
// "conflict": null or {"name"}}
OrderedJson job_view_to_json(const JobView& view);

// Sets the view's title, its inputs (an empty list keeps them) and its owner, and announces it with
// "job://described"; false when no such job is registered.
bool describe_job(JobSystem& jobs, const Uuid& id, std::string title, std::vector<std::string> inputs,
                  std::optional<std::string> owner_label);

// Every registered job's view, as a JSON array.
std::string jobs_snapshot_text(JobSystem& jobs);
// The views of the jobs handed to the panel since the last call, in hand-over order.
std::string panel_take_jobs_text(JobSystem& jobs);
// The quick window gives its jobs back: owners cleared, a notice entry for each, and the open
// questions moved on by a thread once the quick window has gone (at most 5 s later).
void panel_release(AppState& state, std::span<const Uuid> ids);

// Seconds left for `done` of `total` after `elapsed` seconds; none below 2 s of work, outside
// 0 < done < total, or for less than a second left.
std::optional<std::uint64_t> mini_progress_eta(std::uint64_t done, std::uint64_t total, double elapsed);
// {"rows": the three oldest rows described by the main window, "more": how many others}
std::string mini_progress_text(JobSystem& jobs, std::chrono::steady_clock::time_point now);

// The last normal component of a path as text (invalid UTF-8 replaced), or the whole text when it
// has none ("/", a path ending in "..").
std::string path_display_name(std::string_view path);

} // namespace kesra::app
