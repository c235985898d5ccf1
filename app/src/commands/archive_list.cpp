/*
 * Answers questions about archives without extracting them: one command lists an archive's
 * contents as JSON, the other names the format of the given paths when the settings want the user
 * asked.
 */
#include "commands/archive_list.hpp"

#include "commands/blocking_work.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/archive_listing.hpp"
#include "kesra/effective_settings.hpp"

namespace kesra::app::commands {

Result<Answer> archive_list(CommandContext& context, const PathArgs& args) {
    // The file's structures are read on the blocking pool: a slow disk holds no task worker.
    KESRA_TRY_ASSIGN(listing, blocking_wait(context, [&]() -> Result<ArchiveListing> {
                         KESRA_TRY_ASSIGN(format, detect_archive_file(args.path));
                         return archive_listing_read(args.path, format);
                     }));
    // Names stored in an archive need not be valid UTF-8; dump would throw on them by default, so
    // bad bytes are replaced.
    return Answer::text(archive_listing_to_json(listing).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Answer> archive_input(CommandContext& context, const PathsArgs& args) {
    bool ask = false;
    {
        // This block lets the ledger go before the paths are looked at.
        const auto ledger = context.ledger();
        if (!ledger)
            return Answer::error(ledger.problem());
        ask = policy_effective(ledger->data_dir, ledger->ledger.settings_cache()).shell.confirm_archive_input;
    }
    if (!ask)
        return Answer();
    const auto name = detect_archive_path(args.paths);
    return name ? Answer(nlohmann::json(std::string(*name))) : Answer();
}

} // namespace kesra::app::commands
