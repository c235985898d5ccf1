// The GPU decision over made-up device folders: render nodes (made as plain files, which open as a
// node would), their drivers as sysfs names them, and Mesa's software switches.
#include <unistd.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gpu_composition.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace kesra::shell {
namespace {

namespace fs = std::filesystem;

// Each case is built on disk: the table's nodes become plain files under dri/, its drivers become
// symlinks under drm/, and its variables are answered by a lookup function. A GpuProbe carries
// these three to gpu_composition_usable, so a case is decided by what it lists and not by the
// devices or environment of the machine running it. The second test keeps one node and changes
// only its mode, asking the same question before and after. Because root ignores file modes, that
// question may have to be asked from a process that has given up root.
struct Case {
    const char* what;
    // An empty list leaves dri/ out altogether, while a list holding one empty name creates dri/
    // with nothing in it.
    std::vector<std::string> nodes;                  // files under dri/
    std::map<std::string, std::string> drivers;      // node -> its driver's name in sysfs
    std::map<std::string, std::string> env;
    bool usable;
};

TEST(GpuComposition, ARenderNodeWithADrawingDriverAndNoSoftwareSwitch) {
    const std::vector<Case> cases = {
        {"no device folder at all (Xvfb in a container)", {}, {}, {}, false},
        {"an empty device folder", {""}, {}, {}, false},
        {"a card node alone is no render node", {"card0"}, {}, {}, false},
        {"a name that only looks like one", {"renderDx", "renderD"}, {}, {}, false},
        {"a render node, its driver unknown", {"card0", "renderD128"}, {}, {}, true},
        {"a render node of a real driver", {"renderD128"}, {{"renderD128", "i915"}}, {}, true},
        {"a virtual node that draws nothing", {"renderD128"}, {{"renderD128", "vgem"}}, {}, false},
        {"a virtual node beside a real one", {"renderD128", "renderD129"}, {{"renderD128", "vkms"}, {"renderD129", "amdgpu"}}, {}, true},
        {"Mesa told to draw in software", {"renderD128"}, {}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, false},
        {"the same said in words", {"renderD128"}, {}, {{"LIBGL_ALWAYS_SOFTWARE", "Yes"}}, false},
        {"the switch turned off", {"renderD128"}, {}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true},
        {"llvmpipe chosen", {"renderD128"}, {}, {{"GALLIUM_DRIVER", "llvmpipe"}}, false},
        {"softpipe chosen", {"renderD128"}, {}, {{"GALLIUM_DRIVER", "softpipe"}}, false},
        {"a hardware Gallium driver chosen", {"renderD128"}, {}, {{"GALLIUM_DRIVER", "radeonsi"}}, true},
        {"the loader sent to the software driver", {"renderD128"}, {}, {{"MESA_LOADER_DRIVER_OVERRIDE", "kms_swrast"}}, false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each case has its own folder and a node left by one case
        // cannot make the next one pass.
        test::TempDir dir;
        for (const auto& node : c.nodes) {
            fs::create_directories(dir / "dri");
            if (!node.empty())
                dir.write(fs::path("dri") / node, "");
        }
        for (const auto& [node, driver] : c.drivers) {
            fs::create_directories(dir / "drm" / node / "device");
            fs::create_directories(dir / "drivers" / driver);
            // The driver's name is the last part of the link's target: for i915,
            // drm/renderD128/device/driver points at drivers/i915. A node without an entry in
            // drivers gets no link, which is the "driver unknown" case.
            fs::create_directory_symlink(dir / "drivers" / driver, dir / "drm" / node / "device" / "driver");
        }
        // A variable the case does not list comes back as nullopt, which is different from one set
        // to "0". The second arm is spelled as an optional because nullopt and a string have no
        // common type for the conditional.
        GpuProbe probe{dir / "dri", dir / "drm", [&](const char* name) -> std::optional<std::string> {
                           const auto it = c.env.find(name);
                           return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
                       }};
        EXPECT_EQ(gpu_composition_usable(probe), c.usable) << c.what;
    }
}

// A node the user may not open (not in the render group) counts as none.
TEST(GpuComposition, ARenderNodeThisUserCannotOpenCountsAsNone) {
    test::TempDir dir;
    const fs::path node = dir.write("dri/renderD128", "");
    // Root opens any file whatever its mode: as root the check runs as another user.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Other users may pass through the outer folder (0711) and also list dri/ (0755), so the
    // node's own mode is the one thing that can keep them out.
    fs::permissions(dir / "dri", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // drm/ is never created here, so the driver is unknown; the table shows that this alone does
    // not rule a node out.
    const GpuProbe probe{dir / "dri", dir / "drm", [](const char*) { return std::nullopt; }};
    // Gives 1 for usable, 0 for not usable and -1 when root could not be dropped; the last must
    // stay apart from 0, or a skipped check would look like a passed one.
    const auto usable = [&] {
        if (::geteuid() != 0)
            return gpu_composition_usable(probe) ? 1 : 0;
        return test::run_unprivileged([&] { return gpu_composition_usable(probe) ? 1 : 0; }).value_or(-1);
    };
    fs::permissions(node, fs::perms::none);
    const int closed = usable();
    if (closed == -1)
        GTEST_SKIP() << "running as root, and the check could not drop root to run as another user";
    EXPECT_EQ(closed, 0);
    fs::permissions(node, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                              fs::perms::others_read | fs::perms::others_write);
    // The same node with mode 0666 now counts, which shows that the 0 above came from the mode and
    // not from the folder or the name.
    EXPECT_EQ(usable(), 1);
}

} // namespace
} // namespace kesra::shell
