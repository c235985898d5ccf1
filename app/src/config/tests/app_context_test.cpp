/*
 * Pins the fixed values that build_app_context delivers: identity, package, security policy,
 * windows and icon. Each test builds its own context from frontend_assets() and compares it with
 * literals, so a deliberate change to one of these values has to be made here too. The window test
 * also ties the context to window_entry, which must hand out the very same objects.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/embedded_assets.hpp"
#include "config/window_entries.hpp"

namespace kesra::config {
namespace {

TEST(AppContext, CarriesTheFixedIdentityAndPackage) {
    const AppContext c = build_app_context(frontend_assets());
    EXPECT_EQ(c.identity.identifier, "com.kesrazip.app");
    EXPECT_EQ(c.identity.product_name, "Kesra-ZIP");
    EXPECT_EQ(c.identity.main_binary, "Kesra-ZIP");
    EXPECT_EQ(c.identity.version, "0.1.0");
    EXPECT_EQ(c.package.name, "Kesra-ZIP");
    EXPECT_EQ(c.package.version.major, 0u);
    EXPECT_EQ(c.package.version.minor, 1u);
    EXPECT_EQ(c.package.version.patch, 0u);
    EXPECT_TRUE(c.package.authors.empty());
    EXPECT_EQ(c.package.description, "Kesra-ZIP desktop/mobile app");
    EXPECT_EQ(c.package.package_name, "kesra-zip-app");
    // Compares addresses: the context refers to the shared table and holds no copy of it.
    EXPECT_EQ(c.assets, &frontend_assets());
    EXPECT_FALSE(c.tray_icon);
}

TEST(AppContext, PolicyIsTheFixedTextWithNoHttpSource) {
    const AppContext c = build_app_context(frontend_assets());
    EXPECT_EQ(c.security.csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:");
    // Searching for "http" covers "https" as well. These two searches still hold the policy to its
    // rules when the literal above is edited.
    EXPECT_EQ(c.security.csp.find("http"), std::string_view::npos);
    EXPECT_EQ(c.security.csp.find("nonce"), std::string_view::npos);
    EXPECT_FALSE(c.security.freeze_prototype || c.security.asset_protocol || c.security.global_api ||
                 c.security.isolation);
}

// One row of the window table below; an empty minimum means that the entry sets none.
struct Expected {
    std::string_view label;
    double w, h;
    std::optional<double> min_w, min_h;
    bool framed; // resizable, maximizable, minimizable, decorated, visible, focus; else floating
    bool drops;
};

TEST(AppContext, FiveWindowsInOrderWithTheirSizesAndKinds) {
    const Expected expected[] = {
        {"main", 760, 600, 420, 600, true, true},     {"quick", 360, 160, {}, {}, false, false},
        {"list", 560, 520, 380, 300, true, false},    {"identify", 480, 560, 360, 300, true, false},
        {"progress", 360, 120, {}, {}, false, false},
    };
    const auto windows = build_app_context(frontend_assets()).windows;
    // The loop indexes five entries, so a shorter list has to end the test here.
    ASSERT_EQ(windows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& w = windows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(std::string(e.label));
        EXPECT_EQ(w.label, e.label);
        EXPECT_EQ(w.width, e.w);
        EXPECT_EQ(w.height, e.h);
        EXPECT_EQ(w.min_width, e.min_w);
        EXPECT_EQ(w.min_height, e.min_h);
        // One expected value stands for all six flags, since a window is either framed with all of
        // them set or floating with none.
        for (bool flag : {w.resizable, w.maximizable, w.minimizable, w.decorations, w.visible, w.focus}) {
            EXPECT_EQ(flag, e.framed);
        }
        // The floating windows are the ones kept on top and left out of the taskbar, hence the
        // negation.
        EXPECT_EQ(w.always_on_top, !e.framed);
        EXPECT_EQ(w.skip_taskbar, !e.framed);
        EXPECT_EQ(w.drag_drop_enabled, e.drops);
        EXPECT_EQ(w.url, "index.html");
        EXPECT_EQ(w.title, "Kesra-ZIP");
        EXPECT_TRUE(w.transparent && w.closable && w.focusable && w.shadow);
        // Equal addresses show that the context's windows are the entries of the lookup table, not
        // copies.
        EXPECT_EQ(window_entry(e.label), &w);
    }
    // Labels match byte for byte: neither case nor a trailing space is forgiven, and an empty
    // label finds nothing.
    EXPECT_EQ(window_entry("Main"), nullptr);
    EXPECT_EQ(window_entry("main "), nullptr);
    EXPECT_EQ(window_entry(""), nullptr);
}

TEST(AppContext, DefaultWindowIconIsTheArtworkAt32Pixels) {
    const auto icon = build_app_context(frontend_assets()).default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Four bytes per pixel in row order: px(4, 16) starts at (16 * 32 + 4) * 4 = 2064, and index 3
    // of the result is alpha.
    const auto px = [&](std::size_t x, std::size_t y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
    // Transparent outside the cut corners, violet in the middle, charcoal between.
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(31, 31)[3], 0);
    const auto centre = px(16, 16);
    EXPECT_EQ(centre[3], 255);
    EXPECT_GT(centre[2], 200);
    // Strong blue well above green is what counts as violet here; exact shades are left open.
    EXPECT_GT(centre[2], centre[1] + 100);
    const auto body = px(4, 16);
    EXPECT_EQ(body[3], 255);
    EXPECT_LT(body[0], 80);
}

} // namespace
} // namespace kesra::config
