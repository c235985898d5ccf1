// The file-manager integration as the settings window sees it: the status, the menus and the
// open-with entry switched on and off, the one-time offer of the menus, and the system's page of
// default applications.
#pragma once

#include <array>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "linux_menu/menu_model.hpp"

namespace kesra::app {

struct ShellSetArgs {
    bool classic_menu = false;
    bool send_to = false; // read and ignored: there is no send-to menu here
    static constexpr auto fields() {
        return std::array{field<&ShellSetArgs::classic_menu>("classicMenu"), field<&ShellSetArgs::send_to>("sendTo")};
    }
};

struct ShellSetAssociationsArgs {
    bool on = false;
    static constexpr auto fields() { return std::array{field<&ShellSetAssociationsArgs::on>("on")}; }
};

// The status object, members in the page's order.
std::string shell_status_json(const ShellStatus& status);

namespace commands {

Result<Answer> shell_status(CommandContext& context, const NoArgs& args);
Result<Answer> shell_set(CommandContext& context, const ShellSetArgs& args);
Result<Answer> shell_set_associations(CommandContext& context, const ShellSetAssociationsArgs& args);
Result<Answer> linux_menu_add(CommandContext& context, const NoArgs& args);
Result<Answer> linux_menu_offer(CommandContext& context, const NoArgs& args);
Result<Answer> open_default_apps(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
