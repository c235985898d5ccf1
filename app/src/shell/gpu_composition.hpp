// Whether WebKit may composite the pages on a GPU. Without one (no DRM render node this user can
// open, as under Xvfb, or Mesa told to draw in software) its compositor runs on a software GL and
// costs a scrolling list most of each frame; the views then paint without compositing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kesra::shell {

struct GpuProbe {
    std::filesystem::path dri = "/dev/dri";
    // Where each node's kernel driver is named (<node>/device/driver).
    std::filesystem::path drm_class = "/sys/class/drm";
    // The environment; none reads the process's own.
    std::function<std::optional<std::string>(const char* name)> env;
};

bool gpu_composition_usable(const GpuProbe& probe = {});

} // namespace kesra::shell
