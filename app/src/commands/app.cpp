#include "commands/app.hpp"

#include <sys/stat.h>

#include "kesra/clipboard.hpp"

namespace kesra::app::commands {

Result<Answer> set_os_locale_hint(CommandContext&, const LocaleHintArgs& args) {
    if (args.tag && !args.tag->empty())
        set_locale_override(*args.tag);
    else
        set_locale_override(std::nullopt);
    return Answer();
}

Result<Answer> copy_file_to_clipboard(CommandContext&, const PathArgs& args) {
    struct stat info{};
    if (::stat(args.path.c_str(), &info) != 0)
        return CoreError::input_not_found(args.path);
    return error_clipboard_files_unsupported();
}

} // namespace kesra::app::commands
