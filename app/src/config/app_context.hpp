// The application context the window shell starts with: identity, package information, the five
// window entries, the content security policy, the embedded page and the default window icon.
// Everything is fixed when the program is built; the desktop entry builds it once and gives the
// shell its identifier, its policy and its page from it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/asset_source.hpp"
#include "shell/window_entry.hpp"

namespace kesra::config {

struct AppIdentity {
    std::string_view identifier = "com.kesrazip.app";
    std::string_view product_name = "Kesra-ZIP";
    std::string_view main_binary = "Kesra-ZIP";
    std::string_view version = "0.1.0";
};

struct SemVer {
    unsigned major = 0;
    unsigned minor = 1;
    unsigned patch = 0;
};

struct PackageInfo {
    std::string_view name = "Kesra-ZIP";
    SemVer version{};
    std::span<const std::string_view> authors{};
    std::string_view description = "Kesra-ZIP desktop/mobile app";
    std::string_view package_name = "kesra-zip-app";
};

// The shell adds the script hashes of the served page to it. Invoke calls go through script message
// handlers, not over HTTP: an HTTP source here would only let the page reach a local web service
// (WebKit resolves ipc.localhost to the loopback).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:";

struct SecuritySettings {
    std::string_view csp = kContentSecurityPolicy;
    bool freeze_prototype = false;
    bool asset_protocol = false;
    bool global_api = false;
    bool isolation = false;
};

struct WindowIcon {
    std::uint32_t width = 32;
    std::uint32_t height = 32;
    std::span<const std::uint8_t> rgba; // width * height * 4 bytes, not premultiplied
};

struct AppContext {
    AppIdentity identity{};
    PackageInfo package{};
    std::span<const shell::WindowEntry> windows{};
    SecuritySettings security{};
    const shell::AssetSource* assets = nullptr;
    WindowIcon default_window_icon{};
    bool tray_icon = false;
};

AppContext build_app_context(const shell::AssetSource& assets);

// The 32x32 RGBA form of the application icon, scaled when the program was built.
std::span<const std::uint8_t> default_window_icon_rgba();

} // namespace kesra::config
