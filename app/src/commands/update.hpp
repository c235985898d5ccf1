// The update commands. This build has no update source and no installer: the check and install
// steps answer UPDATE_UNSUPPORTED; what is real are the policies that refuse them, the busy check
// before an install and opening the download page.
#pragma once

#include <array>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

struct UpdateOpenPageArgs {
    bool notes = false;
    static constexpr auto fields() { return std::array{field<&UpdateOpenPageArgs::notes>("notes")}; }
};

// The download page's address: the build's setting, unless the state holds another.
std::string update_page_address(const AppState& state);

namespace commands {

Result<Answer> update_check(CommandContext& context, const NoArgs& args);
Result<Answer> update_install(CommandContext& context, const NoArgs& args);
Result<Answer> update_cancel(CommandContext& context, const NoArgs& args);
Result<Answer> update_open_page(CommandContext& context, const UpdateOpenPageArgs& args);

} // namespace commands
} // namespace kesra::app
