// The web context and the views: each view gets its own content manager with the invoke bridge, the
// navigation policy, the watch on its web process and, where its entry allows them, file drops.
#include "shell/gpu_composition.hpp"
#include "shell/internal.hpp"

namespace kesra::shell::internal {

void web_context_create() {
    auto& s = shell();
    s.gpu_composition = gpu_composition_usable();
    if (s.options.webview_data_dir) {
        const std::string base = s.options.webview_data_dir->string();
        const std::string cache = (*s.options.webview_data_dir / "cache").string();
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                         "base-cache-directory", cache.c_str(),
                                                                         nullptr);
        s.context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        s.context = webkit_web_context_new();
    }
    page_scheme_register(s.context);
    downloads_refuse(s.context);
#ifdef KESRA_AUTOMATION
    if (s.options.automation)
        automation_allow(s.context);
#endif
}

WebKitWebView* web_view_create(Window& w) {
    auto& s = shell();
    invoke_bridge_install(w);

    gboolean automated = FALSE;
#ifdef KESRA_AUTOMATION
    automated = s.options.automation ? TRUE : FALSE;
#endif
    // A window opened while another is up shares its page process: starting a process of its own
    // is most of the wait before a small window (the quick panel) can show. Each view keeps its own
    // content manager, so the calling label still comes from our side; a related view takes the
    // automation state of the other.
    WebKitWebView* related = nullptr;
    for (const auto& [label, other] : s.windows) {
        if (other && other.get() != &w && other->view) {
            related = other->view;
            break;
        }
    }
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", w.content, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                                        "user-content-manager", w.content,
                                                        "is-controlled-by-automation", automated, nullptr));
    g_object_unref(w.content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (!s.gpu_composition)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (g_getenv("KESRA_SHELL_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (w.entry.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    navigation_policy_connect(view);
    w.view = view;
    page_process_watch(w);
    drops_setup(w);
    return view;
}

} // namespace kesra::shell::internal
