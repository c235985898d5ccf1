// The permission tables of the shell's own commands ("plugin:<plugin>|<command>"): the plugins'
// manifests, the program's one capability, and the allowed table resolved from them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesra::config {

// A permission besides the "allow-"/"deny-" pair every command has.
struct NamedPermission {
    std::string_view name;
    std::span<const std::string_view> commands;
};

struct PluginManifest {
    std::string_view name; // "core:window", "dialog", ...
    std::span<const std::string_view> commands;
    std::span<const NamedPermission> extra;
    // Identifiers of the default set: "allow-<command>", another extra permission of this
    // manifest, or "<manifest>:default" of another manifest.
    std::span<const std::string_view> default_set;
    bool all_by_default = false; // the default set also holds every command
};

struct Capability {
    std::span<const std::string_view> windows; // exact labels
    bool local_only = true;
    std::span<const std::string_view> permissions; // "<manifest>:<permission>"
};

std::span<const PluginManifest> plugin_manifests();

// The full invoke names the capability allows, sorted; the same five windows and local pages
// apply to every one of them.
const std::vector<std::string>& allowed_commands();

// Nothing when the call may run; otherwise the text the page's call is rejected with. The
// program's own commands (no "plugin:" prefix) are never checked here.
std::optional<std::string> acl_check(std::string_view name, std::string_view label, bool own_page);

} // namespace kesra::config
