// The ledger's backups: a backup file written and restored, the recovery key written, and the
// automatic snapshot taken on request.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

struct BackupFileArgs {
    std::string path;
    SecretString passphrase;
    static constexpr auto fields() {
        return std::array{field<&BackupFileArgs::path>("path", PathRule::save),
                          field<&BackupFileArgs::passphrase>("passphrase")};
    }
};

// `source` is {"kind": "backup", "path"} or {"kind": "snapshot", "key", "snapshot"}; the command
// refuses any other shape in the shell's words before it does anything.
struct BackupImportArgs {
    JsonObject source;
    SecretString passphrase;
    bool replace = false;
    std::optional<SecretString> backup_passcode;
    static constexpr auto fields() {
        return std::array{
            field<&BackupImportArgs::source>("source"), field<&BackupImportArgs::passphrase>("passphrase"),
            field<&BackupImportArgs::replace>("replace"), field<&BackupImportArgs::backup_passcode>("backupPasscode")};
    }
};

namespace commands {

Result<Answer> backup_export(CommandContext& context, const BackupFileArgs& args);
// Restores the ledger and reopens it whatever the outcome: {"result": ...} as the core decided.
Result<Answer> backup_import(CommandContext& context, const BackupImportArgs& args);
Result<Answer> recovery_key_export(CommandContext& context, const BackupFileArgs& args);
// The snapshot's path, or null when no backup folder is set.
Result<Answer> auto_backup_now(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
