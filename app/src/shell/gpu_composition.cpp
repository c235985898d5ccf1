/*
 * Decides in two steps whether a GPU can draw the pages. The environment is asked first, and a
 * request for software drawing there ends the search with no. Otherwise the render nodes are tried
 * one by one, and the first that opens and is not known to be virtual gives yes. The folders and
 * the environment come from the probe, and nothing is kept between calls.
 */
#include "shell/gpu_composition.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kesra::shell {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Mesa's own reading of a yes/no variable.
bool said_yes(const std::optional<std::string>& value) {
    if (!value)
        return false;
    const std::string v = lower(*value);
    return v == "1" || v == "true" || v == "y" || v == "yes";
}

bool software_asked(const GpuProbe& probe) {
    const auto env = [&](const char* name) -> std::optional<std::string> {
        // A probe with its own env replaces the process environment altogether: a variable it does
        // not know counts as unset.
        if (probe.env)
            return probe.env(name);
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    if (said_yes(env("LIBGL_ALWAYS_SOFTWARE")))
        return true;
    constexpr std::array<std::string_view, 3> kSoftware{"llvmpipe", "softpipe", "swr"};
    if (const auto driver = env("GALLIUM_DRIVER"); driver && std::ranges::find(kSoftware, lower(*driver)) != kSoftware.end())
        return true;
    const auto loader = env("MESA_LOADER_DRIVER_OVERRIDE");
    return loader && (lower(*loader) == "swrast" || lower(*loader) == "kms_swrast");
}

// Nodes of virtual devices that draw nothing themselves: Mesa serves them in software.
bool drawing_driver(const GpuProbe& probe, const std::string& node) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(probe.drm_class / node / "device" / "driver", ec);
    // An unreadable driver link counts as a drawing driver, so only a node known to be virtual is
    // ruled out.
    if (ec)
        return true;
    const std::string name = target.filename().string();
    return name != "vgem" && name != "vkms";
}

bool render_node(const std::string& name) {
    // "renderD128" passes; "card0", a bare "renderD" and "renderD12x" do not.
    constexpr std::string_view kPrefix = "renderD";
    return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

bool gpu_composition_usable(const GpuProbe& probe) {
    if (software_asked(probe))
        return false;
    std::error_code ec;
    // A missing or unreadable folder sets ec, which ends the loop, and the answer is no.
    for (std::filesystem::directory_iterator it(probe.dri, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!render_node(name))
            continue;
        // Opening the node tests this user's rights to it; a node that refuses is passed over and
        // the next one tried.
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        ::close(fd);
        if (drawing_driver(probe, name))
            return true;
    }
    return false;
}

} // namespace kesra::shell
