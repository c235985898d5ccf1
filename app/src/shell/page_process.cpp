// A view whose web process ended: the calls it waited for are answered, and its page is loaded again
// within a limit.
#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

constexpr std::size_t kReloadsPerMinute = 3;

std::string_view termination_word(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "memory";
    default:
        return "ended";
    }
}

// The page's calls can no longer be answered: they get INTERNAL, and the page is loaded again in a
// new process. A page that keeps ending its process is left alone after a few tries a minute.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const auto calls = std::exchange(w.in_flight, {});
    for (const auto& call : calls)
        settle(*call, SecretString(std::string_view(R"({"ok":false,"error":{"code":"INTERNAL","message":"the page's process ended"}})")));
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(w.page_ends, [&](auto t) { return now - t > std::chrono::minutes(1); });
    w.page_ends.push_back(now);
    const bool reload = !shell().quitting && w.page_ends.size() <= kReloadsPerMinute;
    if (const auto& told = shell().options.on_page_process_ended)
        told(w.label, termination_word(reason), calls.size(), reload);
    if (reload)
        webkit_web_view_reload(w.view);
}

} // namespace

void page_process_watch(Window& w) {
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
}

} // namespace kesra::shell::internal
