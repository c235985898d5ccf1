#include "start/desktop.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fmt/format.h>
#include <glib.h>

#include "commands/door.hpp"
#include "config/acl.hpp"
#include "config/app_context.hpp"
#include "kesra/core_dumps.hpp"
#include "kesra/data_dir.hpp"
#include "launch/launch_args.hpp"
#include "launch/launch_requests.hpp"
#include "notices/notifications.hpp"
#include "start/setup.hpp"
#include "start/signal_shutdown.hpp"
#include "start/switches.hpp"
#include "start/window_icon.hpp"
#include "state/process_log.hpp"
#include "state/run_events.hpp"
#include "windows/program_windows.hpp"
#include "windows/progress_window.hpp"

namespace kesra::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The application context is large; it is made on a thread with a big stack while we wait.
bool on_big_stack(std::function<void()> work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    auto* boxed = new std::function<void()>(std::move(work));
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
            (*fn)();
            return nullptr;
        },
        boxed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete boxed;
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

// One instance per data folder: a second start reaches the instance that keeps its own ledger. The
// usual per-user folder keeps the plain id, which the desktop entry and the launcher know.
std::string instance_id(const std::string& base) {
    const auto canonical = [](const std::filesystem::path& path) {
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::weakly_canonical(path, ec);
        return ec ? path : folder;
    };
    auto resolved = data_dir_resolve();
    if (!resolved.ok())
        return base;
    const std::filesystem::path folder = canonical(resolved->path);
    // The per-user folder is the same instance however it was named (KESRAZIP_DATA_DIR included).
    if (auto usual = user_data_dir(); !resolved->portable && usual.ok() && canonical(*usual) == folder)
        return base;
    // GLib's SHA-256, the same digest as the core's: a second start that hands over never
    // initialises OpenSSL, whose configuration it would read only for this.
    const std::string& text = folder.native();
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()),
                                             text.size());
    if (hex == nullptr)
        return base;
    std::string id = base + ".f" + std::string(hex, 16);
    g_free(hex);
    return id;
}

} // namespace

int run_desktop_app(int argc, char** argv, DesktopOptions options) {
    core_dumps_off();
    launch_args_set(argc, argv);
    const auto args = args_to_strings();
    if (const auto status = run_info_switch(args, std::cout))
        return *status;
    if (const auto status = run_shell_switch(args, default_menu_writers(), std::cerr))
        return *status;

    append_process_log("start", launch_args_summary(args));
    const auto portable = data_dir_path();

    // The application context, built once on a thread of its own: the shell's identifier, policy
    // and page come from it.
    std::optional<config::AppContext> context;
    const bool ran = on_big_stack([&] {
        if (options.assets)
            context = config::build_app_context(*options.assets);
    });
    if (!ran) {
        std::fprintf(stderr, "kesra-zip: cannot create the thread that builds the application context\n");
        return 1;
    }
    if (!context) {
        std::fprintf(stderr, "kesra-zip: building the application context failed\n");
        return 1;
    }
    const std::string identifier(context->identity.identifier);

    // Filled by the set-up step before the loop runs; every hook of the shell reaches it from here.
    const auto state = std::make_shared<AppState>();
    shell::ShellOptions shell_options;
    // Only our page in a view's top frame reaches the check (the bridge refuses the rest).
    shell_options.command_check = [](std::string_view command, std::string_view label) {
        return config::acl_check(command, label, true);
    };
    shell_options.on_second_instance = [state, probe = std::move(options.on_second_start)](shell::SecondStart start) {
        on_second_instance(*state, start);
        if (probe)
            probe(start);
    };
    if (!portable)
        shell_options.window_state_file = shell::default_window_state_file(identifier);
    else
        shell_options.webview_data_dir = *portable / "webview";
    shell_options.desktop_id = identifier;
    shell_options.app_id = instance_id(identifier);
    shell_options.assets = std::move(options.assets);
    shell_options.csp = std::string(context->security.csp);
    shell_options.setup = [state, after = std::move(options.after_setup)] { return app_setup(*state, after); };
    shell_options.on_window_event = [state](const shell::WindowEvent& event) { on_main_window_event(*state, event); };
    shell_options.icon_name = std::string(kWindowIconName);
    shell_options.icon_png = window_icon_png();
    auto extra = std::move(options.extra_commands);
    shell_options.on_invoke = [state, extra](shell::InvokeCall& call) {
        return invoke_dispatch(*state, call) || (extra && extra(*state, call));
    };
    shell_options.secret_fields = secret_field_paths().dump();
    shell_options.on_run_event = [state](shell::RunEvent& event) { on_run_event(*state, event); };
    shell_options.on_stop_signal = [state](int signal) { on_stop_signal(*state, signal); };
    shell_options.on_page_process_ended = [](std::string_view label, std::string_view reason, std::size_t answered,
                                             bool reloaded) {
        append_process_log("web-process-terminated", fmt::format("{} {} answered={} {}", label, reason, answered,
                                                                 reloaded ? "reloaded" : "left, it keeps ending"));
    };
    shell_options.on_primary_silent = [](std::span<const std::string> request_args) {
        // The request is not passed on: it is written out, so that nothing goes without a word.
        std::string request;
        for (const auto& arg : request_args)
            request += (request.empty() ? "" : " ") + arg;
        std::fprintf(stderr,
                     "kesra-zip: the running Kesra-ZIP for this data folder did not answer within %d s; this "
                     "start's request was not handed over: %s\n",
                     shell::kPrimaryReplyMs / 1000, request.empty() ? "(none)" : request.c_str());
        append_process_log("second-start-unanswered", "");
        // The set-up step never ran in this start: no settings to read.
        const bool english = system_language() == Language::En;
        show_notification(english ? "Kesra-ZIP is not responding" : "Kesra-ZIP が応答しません",
                          english ? "The running Kesra-ZIP did not answer, so this request was not passed on. "
                                    "Close it and try again."
                                  : "実行中の Kesra-ZIP が応答しないため、この依頼は渡せませんでした。"
                                    "終了してからもう一度お試しください。");
    };
#ifdef KESRA_AUTOMATION
    for (const auto& arg : args)
        shell_options.automation = shell_options.automation || arg == "--automation";
    if (const char* answers = std::getenv("KESRA_AUTOMATION_DIALOGS"); answers && *answers)
        shell_options.automation_dialog_answers = std::filesystem::path(answers);
    shell_options.open_automation_window = [state] {
        window_bring_up(*state, "main", app_language(*state));
        return std::string("main");
    };
#endif

    return shell::run(std::move(shell_options), launch_args_raw());
}

} // namespace kesra::app
