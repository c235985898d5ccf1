// The commands that move the ledger's protection and the preferences in and out of files: backup
// export, import and restore, the recovery key export, settings export and import, and the set-up
// of a portable copy. Each reads its passphrase from standard input and prints one result.
// Not here: opening the ledger or choosing the key store (the dispatcher).
#pragma once

#include <filesystem>
#include <memory>

#include "kesra/ledger_recovery.hpp"
#include "kesra/result.hpp"
#include "kesra/secret_store.hpp"
#include "main/cli_args.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {

// With the open ledger: backup export, recovery-key export, settings export and import.
Status backup_export_command(LedgerContext& context, const OutputFlags& flags, const BackupCommand::Export& args);
Status recovery_key_export_command(LedgerContext& context, const OutputFlags& flags,
                                   const RecoveryKeyCommand::Export& args);
Status settings_command(LedgerContext& context, const OutputFlags& flags, const SettingsCommand& command);

// With the key store ready and no ledger open, since they replace it: backup import and restore.
Status backup_replace_command(const std::filesystem::path& data_dir, std::shared_ptr<SecretStore> store,
                              const OutputFlags& flags, const BackupCommand& command);

// Right after the empty portable key store is made.
Status portable_init_command(const std::filesystem::path& data_dir, std::shared_ptr<PortableKeyStore> store,
                             const OutputFlags& flags);

} // namespace kesra::cli
