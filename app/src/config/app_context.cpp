/*
 * Fills in the window entries, assets and icon; the other fields keep their header defaults.
 */
#include "config/app_context.hpp"

#include "config/window_entries.hpp"

namespace kesra::config {

AppContext build_app_context(const shell::AssetSource& assets) {
    AppContext context;
    context.windows = window_entries();
    // Only the address is kept, so the source must outlive the context.
    context.assets = &assets;
    context.default_window_icon.rgba = default_window_icon_rgba();
    return context;
}

} // namespace kesra::config
