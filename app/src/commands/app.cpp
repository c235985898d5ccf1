#include "commands/app.hpp"

#include <sys/stat.h>

#include "kesra/clipboard.hpp"
#include "kesra/ledger_records.hpp"
#include "kesra/ledger_recovery.hpp"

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

Result<Answer> interrupted_notice_take(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(notice, ledger->ledger.write([](SqlConnection& conn) -> Result<InterruptedNotice> {
        KESRA_TRY_ASSIGN(stored, ledger_meta_get(conn, kMetaInterruptedNotice));
        InterruptedNotice counts;
        if (stored) {
            if (auto read = interrupted_notice_from_json(*stored); read.ok())
                counts = *read;
        }
        // Deleted in every case, so that a text nobody can read does not stay behind.
        KESRA_TRY(ledger_meta_delete(conn, kMetaInterruptedNotice));
        return counts;
    }));
    return Answer::text(interrupted_notice_to_json(notice));
}

} // namespace kesra::app::commands
