/*
 * Decides whether a page may call one of the shell's own commands. The constant tables list what
 * each plugin offers and which permissions its default set holds; resolving the capability's
 * grants through them gives a flat, sorted list of full invoke names, built once on first use. A
 * check is then a search of that list plus a test of the window label and of whose page is
 * calling. Permissions are matched by text at run time, so a grant or default entry that names
 * nothing adds nothing, and the command stays refused.
 */
#include "config/acl.hpp"

#include <algorithm>
#include <array>

namespace kesra::config {
namespace {

// Commands of each manifest: those of the default sets and the ones refused by name.
constexpr std::array<std::string_view, 6> kClipboard{"clear",      "read_image",  "read_text",
                                                     "write_html", "write_image", "write_text"};
// Each entry holds a colon and is therefore resolved as the default set of another manifest; this
// is how the single grant core:default spreads over nine manifests.
constexpr std::array<std::string_view, 9> kCoreDefault{
    "core:app:default",       "core:event:default", "core:image:default",   "core:menu:default",  "core:path:default",
    "core:resources:default", "core:tray:default",  "core:webview:default", "core:window:default"};
// Five commands of kApp are left out and would need a grant of their own: app_hide, app_show,
// default_window_icon, remove_data_store and set_app_theme.
constexpr std::array<std::string_view, 8> kAppDefault{
    "allow-bundle-type",       "allow-identifier",      "allow-name",
    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows",
    "allow-version",           "allow-shell-version"};
constexpr std::array<std::string_view, 13> kApp{
    "app_hide",        "app_show",      "bundle_type",       "default_window_icon",
    "identifier",      "name",          "register_listener", "remove_data_store",
    "remove_listener", "set_app_theme", "shell_version",     "supports_multiple_windows",
    "version"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 4> kEventDefault{"allow-emit", "allow-emit-to", "allow-listen",
                                                        "allow-unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 5> kImageDefault{"allow-from-bytes", "allow-from-path", "allow-new",
                                                        "allow-rgba", "allow-size"};
// The array size must match the list. Too small a size doesn't compile, but too large a one leaves
// an empty name at the end, and as this manifest allows everything by default, that would become
// the entry "plugin:menu|".
constexpr std::array<std::string_view, 22> kMenu{"append",
                                                 "create_default",
                                                 "get",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "items",
                                                 "new",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu_for_nsapp",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
constexpr std::array<std::string_view, 8> kPath{"basename", "dirname",   "extname", "is_absolute",
                                                "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"get_by_id",
                                                 "new",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_icon_with_as_template",
                                                 "set_menu",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_dir_path",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
// Creating a webview, and focusing, moving or sizing one, is outside the default set below, so
// with the present grants those calls are refused.
constexpr std::array<std::string_view, 9> kWebview{
    "create_webview",           "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "set_webview_focus",     "set_webview_position",
    "set_webview_size",         "webview_position",      "webview_size"};
constexpr std::array<std::string_view, 4> kWebviewDefault{"allow-get-all-webviews", "allow-internal-toggle-devtools",
                                                          "allow-webview-position", "allow-webview-size"};
// The read-only queries of a window, and the internal maximise toggle, are its default set.
constexpr std::array<std::string_view, 28> kWindowDefault{
    "allow-activity-name",      "allow-available-monitors", "allow-current-monitor", "allow-cursor-position",
    "allow-get-all-windows",    "allow-inner-position",     "allow-inner-size",      "allow-internal-toggle-maximize",
    "allow-is-always-on-top",   "allow-is-closable",        "allow-is-decorated",    "allow-is-enabled",
    "allow-is-focused",         "allow-is-fullscreen",      "allow-is-maximizable",  "allow-is-maximized",
    "allow-is-minimizable",     "allow-is-minimized",       "allow-is-resizable",    "allow-is-visible",
    "allow-monitor-from-point", "allow-outer-position",     "allow-outer-size",      "allow-primary-monitor",
    "allow-scale-factor",       "allow-scene-identifier",   "allow-theme",           "allow-title"};
// Eighteen of these are not in the default set. The capability grants four of them by name (close,
// hide, set_focus and set_theme); the others, such as destroy or set_title, are refused. The order
// has no meaning, since matching scans the whole list and the result is sorted later.
constexpr std::array<std::string_view, 46> kWindow{"activity_name",
                                                   "available_monitors",
                                                   "center",
                                                   "close",
                                                   "current_monitor",
                                                   "cursor_position",
                                                   "get_all_windows",
                                                   "hide",
                                                   "inner_position",
                                                   "inner_size",
                                                   "internal_toggle_maximize",
                                                   "is_always_on_top",
                                                   "is_closable",
                                                   "is_decorated",
                                                   "is_enabled",
                                                   "is_focused",
                                                   "is_fullscreen",
                                                   "is_maximizable",
                                                   "is_maximized",
                                                   "is_minimizable",
                                                   "is_minimized",
                                                   "is_resizable",
                                                   "is_visible",
                                                   "maximize",
                                                   "minimize",
                                                   "monitor_from_point",
                                                   "outer_position",
                                                   "outer_size",
                                                   "primary_monitor",
                                                   "scale_factor",
                                                   "scene_identifier",
                                                   "set_always_on_top",
                                                   "set_decorations",
                                                   "set_focus",
                                                   "set_fullscreen",
                                                   "set_position",
                                                   "set_resizable",
                                                   "set_size",
                                                   "set_theme",
                                                   "set_title",
                                                   "show",
                                                   "start_dragging",
                                                   "theme",
                                                   "title",
                                                   "unmaximize",
                                                   "destroy"};
constexpr std::array<std::string_view, 3> kDialog{"message", "open", "save"};
constexpr std::array<std::string_view, 1> kMessage{"message"};
// Both permissions stand for the one message command: granting either would allow
// "plugin:dialog|message", and granting both would still leave one entry once duplicates are
// dropped.
constexpr std::array<NamedPermission, 2> kDialogExtra{{{"allow-ask", kMessage}, {"allow-confirm", kMessage}}};
constexpr std::array<std::string_view, 5> kDialogDefault{"allow-ask", "allow-confirm", "allow-message", "allow-open",
                                                         "allow-save"};
constexpr std::array<std::string_view, 3> kOpener{"open_path", "open_url", "reveal_item_in_dir"};
// The default link scope (mail, telephone and web links) grants no command of its own.
constexpr std::array<NamedPermission, 1> kOpenerExtra{{{"allow-default-urls", {}}}};
// open_path is not part of the set and would need its own grant.
constexpr std::array<std::string_view, 3> kOpenerDefault{"allow-default-urls", "allow-open-url",
                                                         "allow-reveal-item-in-dir"};
constexpr std::array<std::string_view, 3> kWindowState{"filename", "restore_state", "save_window_state"};
constexpr std::array<std::string_view, 3> kWindowStateDefault{"allow-filename", "allow-restore-state",
                                                              "allow-save-window-state"};

// The default set of core:resources. The window manifest has a close command too, but an
// identifier without a colon is looked up only in the manifest whose set holds it, so this entry
// doesn't allow closing windows.
constexpr std::array<std::string_view, 1> kClose{"allow-close"};
// The values follow the field order: name, commands, extra permissions, default set, and whether
// the default set holds every command. Being listed here allows nothing by itself:
// clipboard-manager, opener and window-state have no grant below, so their commands are refused.
constexpr std::array<PluginManifest, 14> kManifests{{
    {"clipboard-manager", kClipboard, {}, {}},
    {"core", {}, {}, kCoreDefault},
    {"core:app", kApp, {}, kAppDefault},
    {"core:event", kEvent, {}, kEventDefault},
    {"core:image", kImage, {}, kImageDefault},
    {"core:menu", kMenu, {}, {}, true},
    {"core:path", kPath, {}, {}, true},
    {"core:resources", kResources, {}, kClose},
    {"core:tray", kTray, {}, {}, true},
    {"core:webview", kWebview, {}, kWebviewDefault},
    {"core:window", kWindow, {}, kWindowDefault},
    {"dialog", kDialog, kDialogExtra, kDialogDefault},
    {"opener", kOpener, kOpenerExtra, kOpenerDefault},
    {"window-state", kWindowState, {}, kWindowStateDefault},
}};

// Labels are compared whole and by case. A window whose label is not added here has all its plugin
// calls refused, whatever the grants say.
constexpr std::array<std::string_view, 5> kLabels{"main", "quick", "list", "identify", "progress"};
// With the present tables core:default gives 92 names and the six other grants one each, 98 in
// all. A new plugin call from the page needs a grant here, or an entry in a default set that is
// already granted.
constexpr std::array<std::string_view, 7> kGrants{"core:default",
                                                  "core:window:allow-close",
                                                  "core:window:allow-hide",
                                                  "core:window:allow-set-focus",
                                                  "core:window:allow-set-theme",
                                                  "dialog:allow-open",
                                                  "dialog:allow-save"};
// The true is local_only: calls from a page that is not the program's own are refused even in a
// listed window.
constexpr Capability kCapability{kLabels, true, kGrants};

// The first match wins, so manifest names must be unique. The pointer leads into the constant
// table and stays valid.
const PluginManifest* find_manifest(std::string_view name) {
    for (const auto& m : kManifests) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

// Gives the permission's spelling of a command: set_focus becomes "allow-set-focus".
std::string permission_for(std::string_view command) {
    std::string out = "allow-";
    for (char c : command)
        out += c == '_' ? '-' : c;
    return out;
}

// The "core:" prefix belongs to permission identifiers and not to the calls: core:window with
// set_focus gives "plugin:window|set_focus". Other names stay whole, so window-state doesn't run
// into window.
std::string invoke_name(const PluginManifest& m, std::string_view command) {
    std::string_view plugin = m.name;
    if (plugin.starts_with("core:"))
        plugin.remove_prefix(5);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Declared ahead because the two functions call each other: a default set may point to another
// manifest.
void resolve(std::string_view id, std::vector<std::string>& out);

// Adds the names one permission stands for. For "default" it walks the manifest's set, so the
// default sets must not lead back to themselves: nothing here stops such a loop. For example,
// core:default reaches core:app:default, then allow-name within core:app, and ends as
// "plugin:app|name".
void resolve_in(const PluginManifest& m, std::string_view permission, std::vector<std::string>& out) {
    if (permission == "default") {
        // The flag doesn't replace the default set: entries of default_set are still resolved
        // afterwards, and a command found both ways is reduced to one later.
        if (m.all_by_default) {
            for (auto c : m.commands)
                out.push_back(invoke_name(m, c));
        }
        for (auto id : m.default_set) {
            // A colon marks the identifier of another manifest; without one the permission is
            // sought in this manifest.
            if (id.find(':') != std::string_view::npos) {
                resolve(id, out);
            } else {
                resolve_in(m, id, out);
            }
        }
        return;
    }
    // The command is turned into the permission's form and compared there, so the two spellings
    // are related in one place. A "deny-" identifier matches nothing here and takes nothing away
    // from the list.
    for (auto c : m.commands) {
        if (permission_for(c) == permission)
            out.push_back(invoke_name(m, c));
    }
    // Extra permissions are tried even after a command has matched, so an extra of the same name
    // would add its commands to that one.
    for (const auto& extra : m.extra) {
        if (extra.name != permission)
            continue;
        for (auto c : extra.commands)
            out.push_back(invoke_name(m, c));
    }
}

// "<manifest>:<permission>"; manifest names hold colons themselves ("core:window").
void resolve(std::string_view id, std::vector<std::string>& out) {
    // The last colon is the divider: "core:window:allow-close" gives "core:window" and
    // "allow-close", where the first colon would lead to the manifest "core".
    const auto colon = id.rfind(':');
    if (colon == std::string_view::npos)
        return;
    if (const auto* m = find_manifest(id.substr(0, colon)))
        resolve_in(*m, id.substr(colon + 1), out);
}

} // namespace

std::span<const PluginManifest> plugin_manifests() {
    return kManifests;
}

// The table is built by the first caller and shared from then on; initialisation of a local static
// is thread-safe in C++, and nothing changes the list afterwards.
const std::vector<std::string>& allowed_commands() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> out;
        for (auto id : kCapability.permissions)
            resolve(id, out);
        // Sorting comes first because unique drops only neighbouring duplicates, and acl_check
        // relies on the order for its binary search.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return table;
}

// An empty result means allowed, so a caller must not read it as a failure.
std::optional<std::string> acl_check(std::string_view name, std::string_view label, bool own_page) {
    if (!name.starts_with("plugin:"))
        return std::nullopt;
    const auto& allowed = allowed_commands();
    // The full name must match exactly: "plugin:window|close" is found, while
    // "plugin:core:window|close" is not.
    const bool listed = std::binary_search(allowed.begin(), allowed.end(), name);
    const bool window =
        std::find(kCapability.windows.begin(), kCapability.windows.end(), label) != kCapability.windows.end();
    // All three conditions share one refusal text, so the message doesn't tell whether the
    // command, the window or the page was the cause.
    if (listed && window && (own_page || !kCapability.local_only))
        return std::nullopt;
    return "Command " + std::string(name) + " not allowed by ACL";
}

} // namespace kesra::config
