// The program's own commands: the page's locale hint, a file put on the clipboard, the program's and
// the ledger's status, reopening and resetting a ledger that does not open, the passphrase of a
// portable copy, and the notice of work a restart cut off.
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

// The file a save dialog chose to write.
struct SavePathArgs {
    std::string path;
    static constexpr auto fields() { return std::array{field<&SavePathArgs::path>("path", PathRule::save)}; }
};

struct PortablePassphraseArgs {
    SecretString passphrase;
    static constexpr auto fields() { return std::array{field<&PortablePassphraseArgs::passphrase>("passphrase")}; }
};

struct PortableChangeArgs {
    SecretString old_passphrase;
    SecretString new_passphrase;
    static constexpr auto fields() {
        return std::array{field<&PortableChangeArgs::old_passphrase>("old"),
                          field<&PortableChangeArgs::new_passphrase>("new")};
    }
};

// The program's status as app_status answers it: version, whether the ledger is open and why not,
// the data folder, the mode, whether a reset may be offered, and the optional parts of the page.
std::string app_status_text(const AppState& state);

namespace commands {

// An empty or absent tag drops the hint.
Result<Answer> set_os_locale_hint(CommandContext& context, const LocaleHintArgs& args);
// INPUT_NOT_FOUND for a path that is not there; files cannot be put on this clipboard yet.
Result<Answer> copy_file_to_clipboard(CommandContext& context, const PathArgs& args);

Result<Answer> app_status(CommandContext& context, const NoArgs& args);
Result<Answer> kesra_status(CommandContext& context, const NoArgs& args);
// Opens the ledger again and answers the status.
Result<Answer> kesra_reopen(CommandContext& context, const NoArgs& args);
// Moves a ledger that does not open aside and starts a new one; the quarantine folder.
Result<Answer> kesra_reset(CommandContext& context, const NoArgs& args);

Result<Answer> portable_has_passphrase(CommandContext& context, const NoArgs& args);
Result<Answer> portable_create(CommandContext& context, const PortablePassphraseArgs& args);
Result<Answer> portable_unlock(CommandContext& context, const PortablePassphraseArgs& args);
Result<Answer> portable_change_passphrase(CommandContext& context, const PortableChangeArgs& args);

// The counts of the interrupted-work notice, taken once: read and deleted in one transaction, zeros
// when none is stored or the stored text cannot be read (which is deleted too).
Result<Answer> interrupted_notice_take(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
