// WebKitWebDriver's sessions (builds with KESRA_AUTOMATION only): the driver's new browsing context
// is the window the program's hook brings up.
#ifdef KESRA_AUTOMATION
#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) {
    const auto& open = shell().options.open_automation_window;
    if (!open)
        return nullptr;
    Window* w = find_window(open());
    return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Kesra-ZIP");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

} // namespace

void automation_allow(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

} // namespace kesra::shell::internal
#endif
