/*
 * Pins the command access list from two sides. The first test takes the resolved set of allowed
 * names, splits it by plugin and compares the counts. The second puts sample calls through
 * acl_check, whose optional answer is empty when a call may pass and holds the refusal text
 * otherwise.
 */
#include "config/acl.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kesra::config {
namespace {

TEST(Acl, CapabilityResolvesTo98CommandsByPlugin) {
    const auto& allowed = allowed_commands();
    EXPECT_EQ(allowed.size(), 98u);
    std::map<std::string, int> per_plugin;
    for (const auto& name : allowed) {
        // Stops the test here, because the substr below would throw on a name shorter than the
        // seven characters of the prefix.
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        // The plugin's name lies between the prefix and the bar: in "plugin:window|close" the bar
        // is at 13, so substr(7, 6) gives "window".
        per_plugin[name.substr(7, name.find('|') - 7)]++;
    }
    // These counts add up to the 98 above. Comparing whole maps also catches a plugin that gains
    // its first granted command.
    const std::map<std::string, int> expected{{"app", 8},     {"dialog", 2}, {"event", 4},     {"image", 5},
                                              {"menu", 22},   {"path", 8},   {"resources", 1}, {"tray", 12},
                                              {"webview", 4}, {"window", 32}};
    EXPECT_EQ(per_plugin, expected);
    // More manifests than the ten plugins with granted commands is the expected state.
    EXPECT_EQ(plugin_manifests().size(), 14u);
}

TEST(Acl, ChecksEachCallByNameWindowAndOrigin) {
    struct Case {
        std::string_view name, label;
        // own_page is an input of the check, while allowed is the verdict the row expects.
        bool own_page, allowed;
    };
    const Case cases[] = {
        // Granted window commands, in every window.
        {"plugin:window|set_focus", "quick", true, true},
        {"plugin:window|set_theme", "main", true, true},
        {"plugin:window|close", "progress", true, true},
        {"plugin:window|hide", "identify", true, true},
        {"plugin:window|is_visible", "list", true, true},
        {"plugin:dialog|open", "main", true, true},
        {"plugin:dialog|save", "list", true, true},
        {"plugin:event|listen", "quick", true, true},
        {"plugin:app|version", "main", true, true},
        // Changes to a window beyond the granted four, the dialog's message, and whole plugins.
        {"plugin:window|show", "main", true, false},
        {"plugin:window|set_size", "quick", true, false},
        {"plugin:window|set_position", "main", true, false},
        {"plugin:window|minimize", "main", true, false},
        {"plugin:dialog|message", "main", true, false},
        {"plugin:opener|open_url", "main", true, false},
        {"plugin:opener|reveal_item_in_dir", "main", true, false},
        {"plugin:clipboard-manager|write_text", "main", true, false},
        {"plugin:window-state|save_window_state", "main", true, false},
        // Exact names only.
        {"plugin:window|set_focus ", "main", true, false},
        {"plugin:Window|set_focus", "main", true, false},
        {"plugin:window|", "main", true, false},
        {"plugin:", "main", true, false},
        // A window that is none of the five, and a page that is not the program's own.
        {"plugin:window|set_focus", "settings", true, false},
        {"plugin:window|set_focus", "Main", true, false},
        {"plugin:window|set_focus", "main", false, false},
        // The program's own commands are not checked, from any window.
        {"compress_start", "quick", true, true},
        {"window_ready", "progress", true, true},
        {"kesra_status", "nowhere", false, true},
    };
    for (const auto& c : cases) {
        const auto refusal = acl_check(c.name, c.label, c.own_page);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.name << " from " << c.label;
        if (refusal) {
            // The name is repeated unchanged, so the row with a trailing space expects two spaces
            // before "not".
            EXPECT_EQ(*refusal, "Command " + std::string(c.name) + " not allowed by ACL");
        }
    }
}

} // namespace
} // namespace kesra::config
