#include "main/backup_commands.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kesra/backup.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/settings_export.hpp"
#include "main/stdin_secret.hpp"
#include "output/json_forms.hpp"

namespace kesra::cli {
namespace {

constexpr std::string_view kBackupPassphrase = "the backup passphrase";
constexpr std::string_view kRecoveryPassphrase = "the recovery key passphrase";
constexpr std::string_view kPortablePassphrase = "a new portable passphrase";

Result<Json> result_with_path(std::string_view command, std::string_view key, const std::filesystem::path& path) {
    Json result = Json::object();
    result["command"] = command;
    KESRA_TRY_ASSIGN(text, json_path(path));
    result[std::string(key)] = std::move(text);
    return result;
}

Json plain_result(std::string_view command) {
    Json result = Json::object();
    result["command"] = command;
    return result;
}

// The command line cannot ask the user to confirm who they are, so every refusal of the app lock
// ends the import as locked; the existing ledger is untouched.
Status require_restored(const ImportOutcome& outcome) {
    if (outcome.kind == ImportOutcome::Kind::restored)
        return ok_status();
    return CoreError::ledger_locked();
}

// The refusal over a ledger with records, in the command line's own words: the way on is a flag.
Result<ImportOutcome> with_replace_words(Result<ImportOutcome> outcome) {
    if (outcome.ok())
        return outcome;
    const auto* in_place = outcome.error().ledger_in_place();
    if (!in_place)
        return outcome;
    const std::string held = in_place->records ? fmt::format("a ledger with {} {}", *in_place->records,
                                                             *in_place->records == 1 ? "record" : "records")
                                               : std::string("a ledger that cannot be opened");
    return CoreError::backup(held + " is already on this device; run the command again with --replace to restore "
                                    "over it (it is kept as a .bak copy)");
}

// A lookup that fails counts as "nothing there".
bool something_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

using SealedWrite = Status (*)(Ledger& ledger, SecretStore& store, const std::filesystem::path& output,
                               const SecretString& passphrase);
using ExportPrint = void (*)(const OutputFlags& flags, Json value, const std::filesystem::path& output);

// A file sealed with a passphrase read from standard input, then its result.
Status sealed_export(LedgerContext& context, const OutputFlags& flags, const std::filesystem::path& output,
                     std::string_view passphrase_name, SealedWrite write, std::string_view command, ExportPrint print) {
    // The line is consumed before the lock is asked, so a script's input stays in step either way.
    KESRA_TRY_ASSIGN(passphrase, read_stdin_secret(passphrase_name));
    KESRA_TRY(lock_refuse_if_on(context));
    KESRA_TRY(write(context.ledger, *context.store, output, passphrase));
    KESRA_TRY_ASSIGN(result, result_with_path(command, "output", output));
    print(flags, std::move(result), output);
    return ok_status();
}

} // namespace

Status backup_export_command(LedgerContext& context, const OutputFlags& flags, const BackupCommand::Export& args) {
    return sealed_export(context, flags, args.output, kBackupPassphrase, backup_export, "backup_export",
                         print_backup_export);
}

Status recovery_key_export_command(LedgerContext& context, const OutputFlags& flags,
                                   const RecoveryKeyCommand::Export& args) {
    return sealed_export(context, flags, args.output, kRecoveryPassphrase, recovery_key_export, "recovery_key_export",
                         print_recovery_key_export);
}

Status settings_command(LedgerContext& context, const OutputFlags& flags, const SettingsCommand& command) {
    if (const auto* out = std::get_if<SettingsCommand::Export>(&command.command)) {
        // The core's export replaces a file; the command line never does.
        if (something_at(out->output))
            return CoreError::output_exists(out->output);
        KESRA_TRY(settings_export_write(context.ledger, out->output));
        KESRA_TRY_ASSIGN(result, result_with_path("settings_export", "output", out->output));
        print_settings_export(flags, std::move(result), out->output);
        return ok_status();
    }
    const auto& in = std::get<SettingsCommand::Import>(command.command);
    KESRA_TRY_ASSIGN(imported, settings_import_file(context.ledger, in.input));
    (void)imported;
    KESRA_TRY_ASSIGN(result, result_with_path("settings_import", "input", in.input));
    print_settings_import(flags, std::move(result), in.input);
    return ok_status();
}

Status backup_replace_command(const std::filesystem::path& data_dir, std::shared_ptr<SecretStore> store,
                              const OutputFlags& flags, const BackupCommand& command) {
    const ImportProof no_proof = ImportProof::with_passcode(std::nullopt);
    if (const auto* import = std::get_if<BackupCommand::Import>(&command.command)) {
        // A file that is not there is told as such, not as a missing passphrase.
        if (!something_at(import->input))
            return CoreError::input_not_found(import->input);
        KESRA_TRY_ASSIGN(passphrase, read_stdin_secret(kBackupPassphrase));
        KESRA_TRY_ASSIGN(outcome, with_replace_words(backup_file_open(data_dir, std::move(store), import->input,
                                                                      passphrase, import->replace, no_proof)));
        KESRA_TRY(require_restored(outcome));
        print_backup_import(flags, plain_result("backup_import"));
        return ok_status();
    }
    const auto& restore = std::get<BackupCommand::Restore>(command.command);
    KESRA_TRY_ASSIGN(passphrase, read_stdin_secret(kRecoveryPassphrase));
    KESRA_TRY_ASSIGN(outcome,
                     with_replace_words(recovery_key_restore(data_dir, std::move(store), restore.key, passphrase,
                                                             restore.snapshot, restore.replace, no_proof)));
    KESRA_TRY(require_restored(outcome));
    print_backup_restore(flags, plain_result("backup_restore"));
    return ok_status();
}

Status portable_init_command(const std::filesystem::path& data_dir, std::shared_ptr<PortableKeyStore> store,
                             const OutputFlags& flags) {
    KESRA_TRY_ASSIGN(passphrase, read_stdin_secret(kPortablePassphrase));
    KESRA_TRY(keystore_portable_create(*store, std::move(passphrase)));
    // Opening makes the database with the new key; it is closed again at once.
    { KESRA_TRY_ASSIGN(context, ledger_recover_interrupted(data_dir, store)); }
    print_portable_init(flags, plain_result("portable_init"), data_dir);
    return ok_status();
}

} // namespace kesra::cli
