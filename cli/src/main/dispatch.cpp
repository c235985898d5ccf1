/*
 * Turns a parsed command line into one process exit status. cli_main parses, opens the log if one
 * is asked for, calls cli_run, and folds returned errors, exceptions and failed standard-output
 * writes into that status. cli_run visits the command variant. Arms that work on an open ledger
 * mostly go through with_ledger, which resolves the data folder, then the key store, then opens
 * the ledger, because each step takes what the one before produced. A failing step returns its
 * error at once, so the handler never starts on partial state.
 */
#include "main/dispatch.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <unistd.h>

#include "kesra/data_dir.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "kesra/standard_fds.hpp"
#include "main/arg_matches.hpp"
#include "main/backup_commands.hpp"
#include "main/compress_command.hpp"
#include "main/extract_command.hpp"
#include "main/identify_command.hpp"
#include "main/ledger_commands.hpp"
#include "main/org_apply.hpp"
#include "main/policy_commands.hpp"
#include "main/stdin_secret.hpp"
#include "output/error_report.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"
#include "pdf/pdf_command.hpp"

namespace kesra::cli {
namespace {

// The using-declaration brings the call operators of all the base lambdas into one scope; without
// it a call would be ambiguous between the bases. std::visit then picks the arm by ordinary
// overload resolution on the alternative's type.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// std::visit needs one return type from all arms, so the arms whose bodies can return either an
// error or a success value spell out Status.
Status run_org(const OutputFlags& flags, const OrgCommand& org, const std::filesystem::path& data_dir) {
    return std::visit(Overloaded{
                          [&](const OrgCommand::Show& show) { return org_show_command(flags, show.file); },
                          [&](const OrgCommand::Import& import) -> Status {
                              KESRA_TRY_ASSIGN(applied, org_apply_machine(import.file, import.expect_sha256));
                              print_org_policy(flags, "org_import", applied);
                              return ok_status();
                          },
                          [&](const OrgCommand::Export& out) -> Status {
                              // Has to come before the export: when the check fails, the function
                              // returns here and the export never receives the path.
                              KESRA_TRY(own_files_check(data_dir, out.output));
                              return org_export_command(flags, out.output);
                          },
                      },
                      org.command);
}

// Unlocks the portable key store: with the empty passphrase when the key was sealed without one,
// else with the first standard-input line under --unlock-stdin.
Status unlock_portable(PortableKeyStore& store, bool unlock_stdin) {
    // Asked first, so that a copy without a key file gets the set-up message and not a failed
    // unlock or a request for a passphrase.
    if (!portable_key_file_exists(store))
        return CoreError::invalid_argument(
            "this portable kesra is not set up yet (run `kesra-zip-cli portable init` or open the app)");
    // The result is dropped on purpose. A failure with the empty passphrase only means that a real
    // one is needed, and the portable_key_loaded test that follows decides.
    if (!portable_key_loaded(store))
        (void)portable_unlock(store, SecretString());
    // Returning here leaves standard input unread, even under --unlock-stdin, so its first line is
    // still there for a handler that reads a password itself.
    if (portable_key_loaded(store))
        return ok_status();
    if (!unlock_stdin)
        return CoreError::invalid_argument(
            "portable kesra: pass the passphrase on the first stdin line with --unlock-stdin");
    // This runs before the command's handler. When extract also takes its password from standard
    // input, the passphrase is therefore the first line and the archive password comes after it.
    KESRA_TRY_ASSIGN(passphrase, read_stdin_secret("the portable passphrase"));
    return portable_unlock(store, std::move(passphrase));
}

// Results that never reached standard output are a failed run, as in coreutils; the job's own
// results are in the ledger by then.
Result<std::uint8_t> checked_output(Result<std::uint8_t> outcome) {
    const int err = output_write_error();
    // A run that already failed keeps its own error; the write error replaces only a successful
    // outcome, including a partial one such as 3 or 4.
    if (!outcome.ok() || err == 0)
        return outcome;
    IoError failed = IoError::from_errno(err);
    // The text is taken while the value is still as from_errno made it. Only then is os_error
    // cleared, which leaves the prefixed detail to carry the message.
    failed.detail = "standard output: " + failed.text();
    failed.os_error = 0;
    return CoreError::io(std::move(failed));
}

// Adapts handlers that return a Status to the dispatcher's exit-status result. Success here is
// always 0, so a handler with a partial status of its own must return its Result directly and
// bypass this function.
Result<std::uint8_t> finished(Status status) {
    if (!status.ok())
        return status.error();
    return kExitSuccess;
}

// The data folder. The language of texts is each command's, from the settings it reads.
Result<DataDir> prepare_data_dir() {
    return data_dir_resolve();
}

// The portable copy's own key store, unlocked, or the data folder's entries of the OS secret store.
Result<std::shared_ptr<SecretStore>> prepare_key_store(const DataDir& data_dir, bool unlock_stdin) {
    if (data_dir.portable) {
        auto portable = std::make_shared<PortableKeyStore>(data_dir.path);
        // The unlock needs the concrete PortableKeyStore, so it is done before the pointer is
        // converted to the SecretStore base. A store that stays locked is never handed out.
        KESRA_TRY(unlock_portable(*portable, unlock_stdin));
        return std::shared_ptr<SecretStore>(std::move(portable));
    }
    KESRA_TRY(os_secret_store_setup());
    return os_secret_store_for(data_dir.path);
}

// backup import and restore replace the ledger on disk and never open it.
Result<std::uint8_t> replace_ledger(const Cli& cli, const OutputFlags& flags, const BackupCommand& backup) {
    KESRA_TRY_ASSIGN(data_dir, prepare_data_dir());
    KESRA_TRY_ASSIGN(key_store, prepare_key_store(data_dir, cli.unlock_stdin));
    return finished(backup_replace_command(data_dir.path, std::move(key_store), flags, backup));
}

// Runs `arm` with the open ledger, after the start-up recovery; the context closes the ledger when
// it goes out of scope, whatever the arm returned.
template <class Arm> Result<std::uint8_t> with_ledger(const Cli& cli, Arm&& arm) {
    KESRA_TRY_ASSIGN(data_dir, prepare_data_dir());
    KESRA_TRY_ASSIGN(key_store, prepare_key_store(data_dir, cli.unlock_stdin));
    KESRA_TRY_ASSIGN(context, ledger_recover_interrupted(data_dir.path, std::move(key_store)));
    // The arm gets references to locals of this function, so it must finish its work before
    // returning and keep neither the context nor the data folder.
    return arm(context, data_dir);
}

} // namespace

std::uint8_t exit_status_for_code(ErrorCode code) {
    return code.exit_status();
}

// One arm per command and none for "any other": a command added to the tree does not compile
// until it has its arm here. Each arm prepares only what its command needs.
Result<std::uint8_t> cli_run(Cli cli) {
    const OutputFlags flags{cli.json, cli.quiet};
    using Context = LedgerContext&;
    using Dir = const DataDir&;
    // A handler that returns a Status, run with the open ledger.
    auto ledger_arm = [&](auto handler) {
        return with_ledger(cli, [&](Context context, Dir) { return finished(handler(context)); });
    };
    return std::visit(
        Overloaded{
            [&](const CompressArgs& args) {
                // Calls with_ledger directly because compress_command returns an exit status: with
                // failed --each items it yields 3, which ledger_arm would have no way to pass on
                // through a Status.
                return with_ledger(cli, [&](Context context, Dir) { return compress_command(context, flags, args); });
            },
            [&](const ExtractArgs& args) {
                return ledger_arm([&](Context context) { return extract_command(context, flags, args); });
            },
            [&](const SearchArgs& args) {
                return ledger_arm([&](Context context) { return search_command(context, flags, args); });
            },
            [&](const IdentifyArgs& args) { return identify_command(flags, args); },
            [&](const RevealArgs& args) {
                return ledger_arm([&](Context context) { return reveal_command(context, flags, args); });
            },
            [&](const BackupCommand& backup) {
                return std::visit(Overloaded{
                                      [&](const BackupCommand::Export& out) {
                                          return ledger_arm([&](Context context) {
                                              return backup_export_command(context, flags, out);
                                          });
                                      },
                                      [&](const BackupCommand::Import&) { return replace_ledger(cli, flags, backup); },
                                      [&](const BackupCommand::Restore&) { return replace_ledger(cli, flags, backup); },
                                  },
                                  backup.command);
            },
            [&](const RecoveryKeyCommand& recovery) {
                return std::visit(Overloaded{[&](const RecoveryKeyCommand::Export& out) {
                                      return ledger_arm([&](Context context) {
                                          return recovery_key_export_command(context, flags, out);
                                      });
                                  }},
                                  recovery.command);
            },
            [&](const SettingsCommand& settings) {
                return ledger_arm([&](Context context) { return settings_command(context, flags, settings); });
            },
            [&](const StatusCommand&) -> Result<std::uint8_t> {
                KESRA_TRY_ASSIGN(data_dir, prepare_data_dir());
                KESRA_TRY_ASSIGN(key_store, prepare_key_store(data_dir, cli.unlock_stdin));
                // Kept as a Result instead of returning early on error, because a missing key is a
                // state this command can still describe.
                auto context = ledger_recover_interrupted(data_dir.path, std::move(key_store));
                // Only KeyMissing is turned into a printed status, and the run then ends with 0 if
                // that printing succeeds. Other errors from opening the ledger are returned as
                // they are.
                if (!context.ok() && context.error().code() == ErrorCode::KeyMissing)
                    return finished(
                        status_key_missing_command(data_dir.path, flags, data_dir.portable, context.error()));
                if (!context.ok())
                    return std::move(context).error();
                return finished(status_command(*context, flags, data_dir.portable));
            },
            [&](const PortableCommand& portable) {
                return std::visit(Overloaded{[&](const PortableCommand::Init&) -> Result<std::uint8_t> {
                                      // Does not use prepare_key_store: that would refuse a copy
                                      // without a key file, which is the very state init starts
                                      // from. The new store is passed on without an unlock.
                                      KESRA_TRY_ASSIGN(data_dir, prepare_data_dir());
                                      if (!data_dir.portable)
                                          return CoreError::invalid_argument(
                                              "not a portable copy (no portable.ini next to the program)");
                                      return finished(portable_init_command(
                                          data_dir.path, std::make_shared<PortableKeyStore>(data_dir.path), flags));
                                  }},
                                  portable.command);
            },
            [&](const PolicyCommand&) { return finished(policy_command(flags)); },
            [&](const OrgCommand& org) -> Result<std::uint8_t> {
                // Only the folder is prepared, so org commands run without unlocking a key store
                // or opening the ledger. The folder is resolved for all three forms, though only
                // export uses it.
                KESRA_TRY_ASSIGN(data_dir, prepare_data_dir());
                return finished(run_org(flags, org, data_dir.path));
            },
            [&](const PdfCommand& pdf) {
                return with_ledger(cli, [&](Context context, Dir) { return pdf_command(context, flags, pdf); });
            },
        },
        cli.command);
}

int cli_main(int argc, char** argv) {
    // Drops the program name, so argc must be at least 1; with argc 3 the vector holds two
    // strings.
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = cli_parse(args, std::cout, std::cerr);
    // The parser ended the run itself, for example after printing the help text, so no command is
    // dispatched.
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
        std::cout.flush();
        std::cerr.flush();
        // The flush above comes first because a buffered write may fail only then. Just a status
        // of 0 is overridden: help sent to a full disk ends with the I/O status, while a usage
        // error keeps its own.
        if ((!std::cout || standard_fd_was_closed(STDOUT_FILENO)) && exit->status == 0) {
            write_err("error: I/O error: standard output: the help or version text was not written\n");
            return ErrorCode(ErrorCode::Io).exit_status();
        }
        return exit->status;
    }
    Cli cli = std::get<Cli>(std::move(parsed));
    // Copied now because cli is moved into cli_run, while the error report at the end still needs
    // the flag.
    const bool json = cli.json;
    if (cli.log) {
        // No log is installed yet, so this report is not logged.
        // The data directory's own files are never the log, whatever else its resolving says later.
        const auto data_dir = data_dir_resolve();
        // A failed resolve is not reported here; an empty path stands in. A command that needs the
        // folder resolves it again and returns that error itself.
        const OwnFiles own = OwnFiles::of(data_dir.ok() ? data_dir->path : std::filesystem::path());
        // A log that cannot be opened ends the run before the command has done anything.
        if (const Status opened = log_open(*cli.log, own); !opened.ok())
            return report_error(json, opened.error());
    }
    Result<std::uint8_t> outcome = kExitSuccess;
    try {
        // If a handler throws, unwinding destroys the ledger context before a catch block runs, so
        // the ledger is closed by the time the error is reported.
        outcome = cli_run(std::move(cli));
    } catch (const std::exception& e) {
        outcome = CoreError::internal(e.what());
    } catch (...) {
        outcome = CoreError::internal("unexpected failure");
    }
    // Checked after the command has returned, since only then has it printed its results.
    outcome = checked_output(std::move(outcome));
    if (outcome.ok())
        return *outcome;
    return report_error(json, outcome.error());
}

} // namespace kesra::cli
