#include "main/dispatch.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kesra/data_dir.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "main/arg_matches.hpp"
#include "main/backup_commands.hpp"
#include "main/compress_command.hpp"
#include "main/ledger_commands.hpp"
#include "main/org_apply.hpp"
#include "main/policy_commands.hpp"
#include "main/stdin_secret.hpp"
#include "output/error_report.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"

namespace kesra::cli {
namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// The handlers of the commands that need the ledger, identification or the PDF engine come with
// those parts of the core.
CoreError not_built() {
    return CoreError::internal("not built yet");
}

void choose_language(const std::filesystem::path& data_dir) {
    const Settings settings = settings_load(data_dir);
    set_texts_in_english(ui_is_english(settings.ui.language));
}

Status run_org(const OutputFlags& flags, const OrgCommand& org) {
    return std::visit(Overloaded{
                          [&](const OrgCommand::Show& show) { return org_show_command(flags, show.file); },
                          [&](const OrgCommand::Import& import) -> Status {
                              KESRA_TRY_ASSIGN(applied, org_apply_machine(import.file, import.expect_sha256));
                              print_org_policy(flags, "org_import", applied);
                              return ok_status();
                          },
                          [&](const OrgCommand::Export& out) { return org_export_command(flags, out.output); },
                      },
                      org.command);
}

// Unlocks the portable key store: with the empty passphrase when the key was sealed without one,
// else with the first standard-input line under --unlock-stdin.
Status unlock_portable(PortableKeyStore& store, bool unlock_stdin) {
    if (!portable_key_file_exists(store))
        return CoreError::invalid_argument(
            "this portable kesra is not set up yet (run `kesra-zip-cli portable init` or open the app)");
    if (!portable_key_loaded(store))
        (void)portable_unlock(store, SecretString());
    if (portable_key_loaded(store))
        return ok_status();
    if (!unlock_stdin)
        return CoreError::invalid_argument(
            "portable kesra: pass the passphrase on the first stdin line with --unlock-stdin");
    KESRA_TRY_ASSIGN(passphrase, read_stdin_secret("the portable passphrase"));
    return portable_unlock(store, std::move(passphrase));
}

bool is_portable_init(const CliCommand& command) {
    return std::holds_alternative<PortableCommand>(command);
}

bool replaces_ledger(const CliCommand& command) {
    const auto* backup = std::get_if<BackupCommand>(&command);
    return backup && !std::holds_alternative<BackupCommand::Export>(backup->command);
}

// Results that never reached standard output are a failed run, as in coreutils; the job's own
// results are in the ledger by then.
Result<std::uint8_t> checked_output(Result<std::uint8_t> outcome) {
    const int err = output_write_error();
    if (!outcome.ok() || err == 0)
        return outcome;
    IoError failed = IoError::from_errno(err);
    failed.detail = "standard output: " + failed.text();
    failed.os_error = 0;
    return CoreError::io(std::move(failed));
}

Result<std::uint8_t> finished(Status status) {
    if (!status.ok())
        return status.error();
    return kExitSuccess;
}

// The arms that run with the open ledger.
Status run_ledger_arm(LedgerContext& context, const OutputFlags& flags, bool portable, const CliCommand& command) {
    if (const auto* search = std::get_if<SearchArgs>(&command))
        return search_command(context, flags, *search);
    if (const auto* reveal = std::get_if<RevealArgs>(&command))
        return reveal_command(context, flags, *reveal);
    if (std::holds_alternative<StatusCommand>(command))
        return status_command(context, flags, portable);
    if (const auto* backup = std::get_if<BackupCommand>(&command)) {
        if (const auto* out = std::get_if<BackupCommand::Export>(&backup->command))
            return backup_export_command(context, flags, *out);
    }
    if (const auto* recovery = std::get_if<RecoveryKeyCommand>(&command))
        return recovery_key_export_command(context, flags, std::get<RecoveryKeyCommand::Export>(recovery->command));
    if (const auto* settings = std::get_if<SettingsCommand>(&command))
        return settings_command(context, flags, *settings);
    return not_built();
}

Result<std::uint8_t> run_with_ledger(LedgerContext& context, const OutputFlags& flags, bool portable,
                                     const CliCommand& command) {
    if (const auto* compress = std::get_if<CompressArgs>(&command))
        return compress_command(context, flags, *compress);
    return finished(run_ledger_arm(context, flags, portable, command));
}

} // namespace

std::uint8_t exit_status_for_code(ErrorCode code) {
    return code.exit_status();
}

Result<std::uint8_t> cli_run(Cli cli) {
    const OutputFlags flags{cli.json, cli.quiet};
    if (std::holds_alternative<PolicyCommand>(cli.command))
        return finished(policy_command(flags));
    if (std::holds_alternative<IdentifyArgs>(cli.command))
        return not_built();

    KESRA_TRY_ASSIGN(data_dir, data_dir_resolve());
    choose_language(data_dir.path);

    if (const auto* org = std::get_if<OrgCommand>(&cli.command))
        return finished(run_org(flags, *org));
    if (is_portable_init(cli.command) && !data_dir.portable)
        return CoreError::invalid_argument("not a portable copy (no portable.ini next to the program)");

    std::shared_ptr<SecretStore> key_store;
    if (data_dir.portable) {
        auto portable = std::make_shared<PortableKeyStore>(data_dir.path);
        if (is_portable_init(cli.command))
            return finished(portable_init_command(data_dir.path, std::move(portable), flags));
        KESRA_TRY(unlock_portable(*portable, cli.unlock_stdin));
        key_store = std::move(portable);
    } else {
        KESRA_TRY(os_secret_store_setup());
        key_store = os_secret_store();
    }

    if (replaces_ledger(cli.command))
        return finished(
            backup_replace_command(data_dir.path, std::move(key_store), flags, std::get<BackupCommand>(cli.command)));
    KESRA_TRY_ASSIGN(context, ledger_recover_interrupted(data_dir.path, std::move(key_store)));
    // The context closes the ledger when it goes out of scope, whatever the arm returned.
    return run_with_ledger(context, flags, data_dir.portable, cli.command);
}

int cli_main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = cli_parse(args, std::cout, std::cerr);
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
        std::cout.flush();
        std::cerr.flush();
        if (!std::cout && exit->status == 0) {
            write_err("error: I/O error: standard output: the help or version text was not written\n");
            return ErrorCode(ErrorCode::Io).exit_status();
        }
        return exit->status;
    }
    Cli cli = std::get<Cli>(std::move(parsed));
    const bool json = cli.json;
    if (cli.log) {
        // No log is installed yet, so this report is not logged.
        if (const Status opened = log_open(*cli.log); !opened.ok())
            return report_error(json, opened.error());
    }
    Result<std::uint8_t> outcome = kExitSuccess;
    try {
        outcome = cli_run(std::move(cli));
    } catch (const std::exception& e) {
        outcome = CoreError::internal(e.what());
    } catch (...) {
        outcome = CoreError::internal("unexpected failure");
    }
    outcome = checked_output(std::move(outcome));
    if (outcome.ok())
        return *outcome;
    return report_error(json, outcome.error());
}

} // namespace kesra::cli
