// The program's own small commands: the page's locale hint, a file put on the clipboard, and the
// notice of work a restart cut off.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

struct LocaleHintArgs {
    std::optional<std::string> tag;
    static constexpr auto fields() { return std::array{field<&LocaleHintArgs::tag>("tag")}; }
};

struct PathArgs {
    std::string path;
    static constexpr auto fields() { return std::array{field<&PathArgs::path>("path")}; }
};

namespace commands {

// An empty or absent tag drops the hint.
Result<Answer> set_os_locale_hint(CommandContext& context, const LocaleHintArgs& args);
// INPUT_NOT_FOUND for a path that is not there; files cannot be put on this clipboard yet.
Result<Answer> copy_file_to_clipboard(CommandContext& context, const PathArgs& args);

// The counts of the interrupted-work notice, taken once: read and deleted in one transaction, zeros
// when none is stored or the stored text cannot be read (which is deleted too).
Result<Answer> interrupted_notice_take(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
