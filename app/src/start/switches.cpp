#include "start/switches.hpp"

#include <array>

namespace kesra::app {
namespace {

// The desktop integration comes later; until then its writers answer as the CLI's unbuilt ones.
class UnbuiltMenuWriters final : public MenuWriters {
public:
    Status write_linux_menus(bool) override { return CoreError::internal("not built yet"); }
    Status linux_set_associations(bool) override { return CoreError::internal("not built yet"); }
    Status write_nemo_kde_menus(const std::filesystem::path&, std::string_view) override {
        return CoreError::internal("not built yet");
    }
    Status write_open_desktop_entry(const std::filesystem::path&, std::string_view) override {
        return CoreError::internal("not built yet");
    }
};

enum class Work { remove_all, register_associations, nothing, menus_on, menus_off, write_package_menus };

struct Switch {
    std::string_view name;
    Work work;
};

// Compared exactly, whole argument.
constexpr std::array<Switch, 8> kSwitches{{
    {"--remove-shell-integration", Work::remove_all},
    {"--register-associations", Work::register_associations},
    {"--register-win11-menu", Work::nothing},
    {"--unregister-win11-menu", Work::nothing},
    {"--unregister-win11-menu-all-users", Work::nothing},
    {"--register-linux-menu", Work::menus_on},
    {"--unregister-linux-menu", Work::menus_off},
    {"--write-linux-menu", Work::write_package_menus},
}};

// Prints a failed step; true when it failed.
bool report(const Status& status, std::ostream& err) {
    if (status.ok())
        return false;
    err << "kesra-zip: " << status.error().message() << '\n';
    return true;
}

int menus(MenuWriters& writers, bool install, std::ostream& err) {
    const bool menus_failed = report(writers.write_linux_menus(install), err);
    const bool associations_failed = report(writers.linux_set_associations(install), err);
    return menus_failed || associations_failed ? 1 : 0;
}

int package_menus(std::span<const std::string> args, MenuWriters& writers, std::ostream& err) {
    if (args.size() < 3) {
        err << "kesra-zip: --write-linux-menu needs a folder\n";
        return 2;
    }
    const std::filesystem::path folder = args[2];
    if (report(writers.write_nemo_kde_menus(folder, kPackagedProgramPath), err))
        return 1;
    return report(writers.write_open_desktop_entry(folder, kPackagedProgramPath), err) ? 1 : 0;
}

} // namespace

MenuWriters& default_menu_writers() {
    static UnbuiltMenuWriters writers;
    return writers;
}

std::optional<int> run_shell_switch(std::span<const std::string> args, MenuWriters& writers, std::ostream& err) {
    // Only the first argument is a switch: a path named like one among the paths of a launch
    // must not remove the menus.
    if (args.size() < 2)
        return std::nullopt;
    for (const auto& sw : kSwitches) {
        if (args[1] != sw.name)
            continue;
        switch (sw.work) {
        case Work::remove_all:
            (void)writers.write_linux_menus(false);
            (void)writers.linux_set_associations(false);
            return 0;
        case Work::register_associations:
            (void)writers.linux_set_associations(true);
            return 0;
        case Work::nothing:
            return 0;
        case Work::menus_on:
            return menus(writers, true, err);
        case Work::menus_off:
            return menus(writers, false, err);
        case Work::write_package_menus:
            return package_menus(args, writers, err);
        }
    }
    return std::nullopt;
}

} // namespace kesra::app
