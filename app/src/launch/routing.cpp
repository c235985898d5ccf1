/*
 * Chooses where a launch request is carried out: in the list, identify, main or quick window, or
 * as background jobs with no window. route_launch_request takes the configured mode from mode_of,
 * and for background work also asks background_allowed whether the settings leave a question open.
 * start_background then creates the jobs through the starters registered in the launch hooks. When
 * background work is not possible or nothing could be started, the request goes to the quick
 * window whole.
 */
#include "launch/routing.hpp"

#include <filesystem>
#include <map>
#include <variant>
#include <vector>

#include "kesra/archive_detect.hpp"
#include "kesra/compress_items.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_writes.hpp"
#include "jobs/questions.hpp"
#include "jobs/views.hpp"
#include "launch/launch_requests.hpp"
#include "notices/notifications.hpp"
#include "state/run_events.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::app {
namespace {

std::vector<std::filesystem::path> as_paths(const LaunchRequest& request) {
    return {request.paths.begin(), request.paths.end()};
}

bool is_archive(const std::vector<std::filesystem::path>& paths) { return detect_archive_path(paths).has_value(); }

// The item rule of a "compress each": the items can be listed, one archive item needs no
// confirmation, several items need no confirmation of each.
bool each_items_allowed(const Settings& settings, const LaunchRequest& request) {
    const auto items = collect_each_items(as_paths(request));
    if (!items)
        return false;
    // A single item is judged by what it is, not by confirm_each: it is held back only when it is
    // an archive and confirm_archive_input is set.
    if (items->size() == 1)
        return !(settings.shell.confirm_archive_input && is_archive(*items));
    return !settings.shell.confirm_each;
}

// A password that must still be typed or set comes before the configured mode: compression with a
// manual password, or with a fixed one that is not stored, goes to the main window. So do the
// kinds without a case here, such as org and pdf_unprotect.
ShellMode mode_of(const Settings& settings, Ledger& ledger, const LaunchRequest& request) {
    const auto default_set = [&](bool pdf) {
        // A query that gives no answer counts as no password set.
        const auto set = ledger_default_password_set(ledger, pdf);
        return set && *set;
    };
    switch (request.kind) {
    case LaunchKind::compress:
    case LaunchKind::compress_each:
    case LaunchKind::compress_here:
    case LaunchKind::compress_each_here:
        if (settings.password.mode == PasswordMode::manual)
            return ShellMode::main;
        if (settings.password.mode == PasswordMode::fixed && !default_set(false))
            return ShellMode::main;
        return settings.shell.compress_mode;
    case LaunchKind::extract:
    case LaunchKind::extract_to:
        return settings.shell.extract_mode;
    case LaunchKind::pdf_protect:
        switch (settings.pdf.password_mode) {
        case PdfPasswordMode::ask:
        case PdfPasswordMode::manual:
            return ShellMode::main;
        case PdfPasswordMode::none: {
            // Without a password the protection consists of the restrictions alone, so at least
            // one must be on for the configured mode to apply.
            const auto& r = settings.pdf.restrictions;
            return r.no_print || r.no_copy || r.no_modify ? settings.shell.pdf_mode : ShellMode::main;
        }
        case PdfPasswordMode::random:
            return settings.shell.pdf_mode;
        case PdfPasswordMode::fixed:
            return default_set(true) ? settings.shell.pdf_mode : ShellMode::main;
        }
        return ShellMode::main;
    default:
        return ShellMode::main;
    }
}

// The kind a job's notice is written for.
std::string notice_kind(const LaunchRequest& request) {
    switch (request.kind) {
    case LaunchKind::compress:
    case LaunchKind::compress_here:
        return "compress";
    case LaunchKind::compress_each:
    case LaunchKind::compress_each_here:
        return "compress_each";
    case LaunchKind::pdf_protect:
        return request.paths.size() > 1 ? "pdf_protect_each" : "pdf_protect";
    default:
        return "extract";
    }
}

// One job: its notice entry first, so that an end coming at once finds it.
std::optional<ErrorDto> start_background_job(AppState& state, std::size_t& started, const std::string& kind,
                                             const LaunchRequest& job, const BackgroundStarter& starter) {
    const auto id = Uuid::new_v4();
    if (!id)
        return error_dto_from_core(id.error());
    const std::string first = job.paths.empty() ? std::string() : job.paths.front();
    job_notice_insert(state.notices, *id, {.path = first, .kind = kind});
    if (auto error = starter(state, *id, job)) {
        // The starter failed, so the entry is taken back; otherwise it would stay behind with no
        // job to claim it.
        job_notice_take(state.notices, *id);
        return error;
    }
    ++started;
    // describe_job finds only registered jobs, so it has to follow the starter. Its answer is
    // ignored, because a quick job may already have ended.
    describe_job(jobs_of(state), *id, path_display_name(first), {first}, std::nullopt);
    return std::nullopt;
}

} // namespace

// A background job has no window to ask in, so a setting that calls for a question rules it out: a
// manual password, an output location of "ask", or a confirmation before overwriting.
bool background_allowed(const Settings& settings, bool portable, const LaunchRequest& request) {
    if (portable)
        return false;
    const bool password_ok = settings.password.mode != PasswordMode::manual;
    const bool output_ok = settings.output.location != OutputLocation::ask;
    switch (request.kind) {
    case LaunchKind::compress:
        return password_ok && output_ok && !(settings.shell.confirm_archive_input && is_archive(as_paths(request)));
    case LaunchKind::compress_each:
        return password_ok && output_ok && each_items_allowed(settings, request);
    case LaunchKind::compress_here:
        // The request brings its own folder, so the output location setting plays no part here.
        return password_ok;
    case LaunchKind::compress_each_here:
        return password_ok && each_items_allowed(settings, request);
    case LaunchKind::extract:
        return settings.extract.destination != ExtractDestination::ask &&
               !(settings.extract.on_conflict == OnConflict::overwrite && settings.extract.overwrite_confirm);
    case LaunchKind::pdf_protect:
        return settings.pdf.output.location != OutputLocation::ask;
    default:
        // extract_to ends up here, so with extract_mode set to background it still opens in the
        // quick window.
        return false;
    }
}

bool start_background(AppState& state, const LaunchRequest& request) {
    BackgroundStarter starter;
    if (state.launch_hooks) {
        const auto& starters = state.launch_hooks->background_starters;
        // The "here" kinds use the starter of their plain kind; the job handed to it keeps the
        // request's own kind and folder.
        const LaunchKind key = request.kind == LaunchKind::compress_here        ? LaunchKind::compress
                               : request.kind == LaunchKind::compress_each_here ? LaunchKind::compress_each
                                                                                : request.kind;
        if (const auto it = starters.find(key); it != starters.end())
            starter = it->second;
    }
    if (!starter)
        return false;
    // One job per archive for extraction; one job with every path otherwise.
    std::vector<LaunchRequest> jobs;
    if (request.kind == LaunchKind::extract) {
        for (const auto& path : request.paths)
            jobs.push_back({.kind = LaunchKind::extract, .paths = {path}});
    } else {
        jobs.push_back(request);
    }
    const std::string kind = notice_kind(request);
    std::size_t started = 0;
    for (const auto& job : jobs) {
        const auto error = start_background_job(state, started, kind, job, starter);
        if (!error)
            continue;
        // Nothing is running yet, so false lets the caller give the whole request to the quick
        // window.
        if (started == 0)
            return false;
        // With three archives and a failure at the second, the first keeps running, the third is
        // not tried and the notice shows the error. The answer must then be true, or the caller
        // would pass on the whole request, including the archive already started.
        show_notification("Kesra-ZIP", i18n_fill(text(TextId::text_some_not_started, app_language(state)),
                                                 {{"message", error->message}}));
        return true;
    }
    // False here only for an extraction without paths, which makes no job.
    return started > 0;
}

void route_launch_request(AppState& state, LaunchRequest request) {
    // Listing and identifying are sent on before the ledger is touched, so they work without one.
    if (request.kind == LaunchKind::list)
        return emit_shell_request(state, "list", std::move(request));
    if (request.kind == LaunchKind::inspect)
        return emit_shell_request(state, "identify", std::move(request));
    const auto handle = ledger_handle(state);
    // Without an open ledger the stored passwords cannot be checked, so the main window takes the
    // request.
    if (!std::holds_alternative<LedgerHandle>(handle))
        return emit_shell_request(state, "main", std::move(request));
    const auto& ledger = std::get<LedgerHandle>(handle);
    // One copy serves both mode_of and background_allowed, so a change of settings in between
    // cannot make them disagree.
    const Settings settings = app_settings(state);
    switch (mode_of(settings, ledger->ledger, request)) {
    case ShellMode::panel:
        return emit_shell_request(state, "quick", std::move(request));
    case ShellMode::main:
        return emit_shell_request(state, "main", std::move(request));
    case ShellMode::background:
        break;
    }
    // start_background stands last because it has effects: it runs only once both checks pass, and
    // its false means that no job was started, so the quick window can take the request without
    // doing work twice.
    if (!notifications_available() || !background_allowed(settings, state.portable, request) ||
        !start_background(state, request))
        return emit_shell_request(state, "quick", std::move(request));
    if (shell::window_labels().empty())
        spawn_exit_waiter(state);
}

} // namespace kesra::app
