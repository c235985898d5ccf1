/*
 * Turns parsed pdf arguments into core jobs, and the jobs' reports into a result object, human
 * text and an exit status. Encrypting first settles one EncryptRun, reading any typed password,
 * and then derives a separate request from it for each input. A single input reports progress and
 * returns its error directly, while several are run to the end before their results are printed
 * and summed up. Decrypting and checking take one input and ask for the app lock's state before
 * they use the ledger's passwords or records.
 */
#include "pdf/pdf_command.hpp"

#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kesra/auto_backup.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/operation_plans.hpp"
#include "kesra/output_names.hpp"
#include "kesra/pdf_job_ledger.hpp"
#include "kesra/pdf_stamp.hpp"
#include "kesra/pdf_unprotect.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "main/cancel_signals.hpp"
#include "main/cli_paths.hpp"
#include "main/cli_reporter.hpp"
#include "main/dispatch.hpp"
#include "main/ledger_commands.hpp"
#include "main/stdin_secret.hpp"
#include "output/error_report.hpp"
#include "output/json_forms.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {
namespace {

namespace fs = std::filesystem;

// The path as the user typed it, for results; lossy when it is not UTF-8.
Json input_json(const fs::path& input) {
    auto text = json_path(input);
    // A failed conversion is no error here, because the input is only echoed back; an output with
    // such a name is refused by check_output_text.
    return text.ok() ? std::move(*text) : json_str(utf8_lossy(input.native()));
}

// An output is written into the result and the record as text: a name that is not UTF-8 is
// refused before anything is written. An output in a folder takes its name from the input.
Status check_output_text(const PdfOutputTarget& output, const fs::path& input) {
    // With an output folder only the input's last component counts, as it supplies the name: an
    // input a.pdf inside a folder with broken bytes passes when the output folder is valid UTF-8.
    const auto* file = std::get_if<PdfOutputFile>(&output);
    const bool valid =
        file ? utf8_valid(file->path.native())
             : utf8_valid(std::get<PdfOutputFolder>(output).dir.native()) && utf8_valid(input.filename().native());
    return valid ? ok_status() : error_path_not_utf8();
}

// Fails while the app lock is on and also when its state cannot be read, so a caller goes on only
// once the lock is known to be off.
Status refuse_if_locked(LedgerContext& context) {
    KESRA_TRY_ASSIGN(lock, ledger_lock_status(context));
    if (lock.on)
        return CoreError::ledger_locked();
    return ok_status();
}

// ---- pdf encrypt

// The run's request and what the command line adds to it; each input resolves the request against
// the settings for itself.
struct EncryptRun {
    // A copy, so that the inputs of one run are resolved against the same settings.
    Settings settings;
    PdfRequest request;
    std::optional<SecretString> password; // from standard input
    bool print_password = false;
    std::optional<CrackTime> strength; // of the open password; none without one
};

// Option conflicts are refused before standard input is read, so a wrong command line fails
// without waiting for a password. The caller must have made sure that there is at least one input.
Result<EncryptRun> encrypt_run_of(LedgerContext& context, const PdfEncryptArgs& args, const Settings& settings) {
    if (args.output && args.out_dir)
        return CoreError::invalid_argument("use either --output or --out-dir");
    if (args.output && args.inputs.size() >= 2)
        return CoreError::invalid_argument("--output names one file; use --out-dir for several inputs");
    EncryptRun run;
    run.settings = settings;
    PdfRequest& request = run.request;
    output_args_into(request, args);
    request.no_print = flag_override(args.no_print, true);
    request.no_copy = flag_override(args.no_copy, true);
    request.no_modify = flag_override(args.no_modify, true);
    // A password from standard input decides first and makes the mode manual, whatever
    // no_user_password says; with neither, the mode is random.
    if (args.pass_stdin) {
        KESRA_TRY_ASSIGN(password, read_stdin_secret("a password"));
        // The strength has to be taken before the password is moved into the run.
        run.strength = password_strength(password.view());
        run.password = std::move(password);
        request.mode = PdfPasswordMode::manual;
    } else {
        request.mode = args.no_user_password ? PdfPasswordMode::none : PdfPasswordMode::random;
    }
    request.purge_verifies = false; // a purge needs verification from the settings
    request.accept_pdfa = args.accept_pdfa;
    request.accept_xfa = args.accept_xfa;
    if (!args.pass_stdin && !args.no_user_password) {
        // The generated password's shape is the same for every input.
        const PdfProtectOptions first = pdf_request_options(settings, args.inputs.front(), request, nullptr);
        // Only a password still to be generated has options to count bits from; for anything else
        // the strength stays empty and becomes null in the result.
        if (const auto* generate = std::get_if<GeneratePassword>(&first.password))
            run.strength = strength_crack_time(password_generated_bits(generate->options));
    }
    run.print_password = args.print_password;
    // Asked before any PDF is written, so that a locked ledger stops the run early;
    // pdf_result_json asks again right before the reveal.
    if (run.print_password)
        KESRA_TRY(refuse_if_locked(context));
    return run;
}

// The request of one input, its paths made absolute.
PdfProtectOptions protect_request(const EncryptRun& run, const fs::path& input) {
    // The typed password is lent by pointer, null when the run has none.
    PdfProtectOptions o =
        pdf_request_options(run.settings, input, run.request, run.password ? &*run.password : nullptr);
    o.input = absolute_path(input);
    // The variant must hold a file or a folder: std::get in the other branch throws for anything
    // else.
    if (auto* file = std::get_if<PdfOutputFile>(&o.output))
        file->path = absolute_path(file->path);
    else
        std::get<PdfOutputFolder>(o.output).dir = absolute_path(std::get<PdfOutputFolder>(o.output).dir);
    return o;
}

// The result object of one protected PDF, without "ok"; with --print-password its "password".
Result<Json> pdf_result_json(LedgerContext& context, const PdfReport& report, const EncryptRun& run) {
    KESRA_TRY_ASSIGN(result, pdf_report_json(report));
    // The key is left out, not null, when no purge was asked.
    if (!report.purge)
        result.erase("purge");
    result["command"] = "pdf_encrypt";
    result["format"] = "pdf";
    result["strength"] = run.strength ? strength_json(*run.strength) : Json(nullptr);
    // The password is read back from the ledger under the new record's id, for a typed one as for
    // a generated one. A PDF that opens without a password gets no password key, even with
    // --print-password.
    if (report.encrypted && run.print_password) {
        KESRA_TRY(refuse_if_locked(context));
        KESRA_TRY_ASSIGN(password, ledger_reveal_password(context.ledger, report.id, PasswordHandOut::reveal));
        // Written straight into the object's own string, which the printer wipes.
        Json& shown = result[std::string(kPasswordKey)] = std::string();
        shown.get_ref<std::string&>().assign(password.view());
    }
    return result;
}

// Copies the password into wiped storage of its own, because the human text needs it after the
// result object has been moved into the printer. A missing key or a value that is not a string
// gives none.
std::optional<SecretString> password_of(const Json& result) {
    const auto it = result.find(std::string(kPasswordKey));
    if (it == result.end() || !it->is_string())
        return std::nullopt;
    return SecretString(it->get_ref<const std::string&>());
}

// False when no purge was asked, so only a purge that was asked for and not done changes the exit
// status from 0 to 4.
bool source_kept(const PdfReport& report) {
    return report.purge && !report.purge->done;
}

Result<std::uint8_t> encrypt_single(LedgerContext& context, const OutputFlags& flags, const fs::path& input,
                                    const EncryptRun& run) {
    PdfProtectOptions request = protect_request(run, input);
    KESRA_TRY(check_output_text(request.output, input));
    CliReporter reporter(flags, false);
    // The signal guard lives inside the lambda, so it covers the job alone and is gone before
    // anything is printed.
    auto report = [&] {
        const CancelOnSignals signals;
        return pdf_protect_job(context, std::move(request), reporter, signals.flag());
    }();
    blank_progress_line(reporter);
    if (!report.ok())
        return report.error();
    KESRA_TRY_ASSIGN(result, pdf_result_json(context, *report, run));
    for (auto& w : status_warnings(context))
        result["warnings"].push_back(std::move(w));
    // With --json the warnings are already part of the printed object. In text mode they go out
    // even under --quiet, and they must be read before the result is moved below.
    if (!flags.json)
        print_warnings(result["warnings"]);
    // Taken before the result is moved away; the text producer refers to this local and to the
    // report, which both outlive the print call.
    const std::optional<SecretString> password = password_of(result);
    print_pdf_result(flags, std::move(result),
                     [&] { return pdf_result_text(*report, password ? &*password : nullptr); });
    return source_kept(*report) ? kExitPurgeSkipped : kExitSuccess;
}

// Exactly one of report and error is set: the printing loop looks at error and, when it is empty,
// dereferences report unchecked.
struct Outcome {
    fs::path input;
    std::optional<PdfReport> report;
    std::optional<CoreError> error;
};

Result<std::uint8_t> encrypt_several(LedgerContext& context, const OutputFlags& flags, const PdfEncryptArgs& args,
                                     const EncryptRun& run) {
    // Results are gathered first and printed after the last job. A failed input does not stop the
    // ones after it; a cancelled one does.
    std::vector<Outcome> outcomes;
    std::uint64_t failed = 0;
    bool stopped = false;
    {
        // The mode found here is handed back to auto_backup_batch_end after the loop. The loop
        // therefore leaves by break and never by return, which would skip that call.
        const AutoBackupMode found = auto_backup_batch_begin();
        const CancelOnSignals signals;
        NullJobReporter silent;
        for (const fs::path& input : args.inputs) {
            // Catches a signal that came between two jobs; one that comes during a job reaches it
            // through the flag and returns as Cancelled.
            if (signals.raised()) {
                stopped = true;
                break;
            }
            PdfProtectOptions request = protect_request(run, input);
            const Status named = check_output_text(request.output, input);
            // A refused name becomes a failed report without starting the job, so it is counted
            // and printed like any other failure.
            auto report = named.ok() ? pdf_protect_job(context, std::move(request), silent, signals.flag())
                                     : Result<PdfReport>(named.error());
            // Tested before the general failure, so a cancelled input is neither counted as failed
            // nor given a line of its own.
            if (!report.ok() && report.error().code() == ErrorCode::Cancelled) {
                stopped = true;
                break;
            }
            if (!report.ok()) {
                ++failed;
                outcomes.push_back({input, std::nullopt, report.error()});
            } else {
                outcomes.push_back({input, std::move(report).value(), std::nullopt});
            }
        }
        auto_backup_batch_end(context.ledger, found);
    }

    std::uint64_t kept = 0;
    for (const Outcome& outcome : outcomes) {
        Json line = Json::object();
        std::optional<SecretString> password;
        if (outcome.error) {
            line["ok"] = false;
            line["command"] = "pdf_encrypt";
            line["input"] = input_json(outcome.input);
            line["code"] = std::string(outcome.error->code().name());
            line["message"] = outcome.error->message();
        } else {
            KESRA_TRY_ASSIGN(result, pdf_result_json(context, *outcome.report, run));
            line = std::move(result);
            line["input"] = input_json(outcome.input);
            line["ok"] = true;
            password = password_of(line);
            if (source_kept(*outcome.report))
                ++kept;
        }
        log_append_result(line);
        if (flags.json) {
            print_json_line(line);
        } else if (outcome.error) {
            // Written under --quiet too, unlike the text of a success.
            write_err(fmt::format("error: {}: {}\n", names_display_escape(utf8_lossy(outcome.input.native())),
                                  names_display_escape(outcome.error->message())));
        } else if (!flags.quiet) {
            // The line end is added inside the SecretString, so a text with a password is never
            // copied into a plain string for it.
            SecretString text = pdf_result_text(*outcome.report, password ? &*password : nullptr);
            text.push_back('\n');
            write_out(text.view());
        }
        // These lines do not go through emit_result, so the wiping is done here, after the last
        // use of the line.
        json_wipe_passwords(line);
    }

    const std::uint64_t total = args.inputs.size();
    // Cannot go below zero, since each counted failure also added an outcome. With 5 inputs, 2
    // encrypted, 1 failed and the fourth cancelled, there are 3 outcomes: succeeded is 2, failed 1
    // and total 5.
    const std::uint64_t succeeded = outcomes.size() - failed;
    Json summary = Json::object();
    // A stopped run is not ok even when no input failed.
    summary["ok"] = failed == 0 && !stopped;
    // The name differs from that of the lines per PDF, so a reader of the JSON lines can tell the
    // summary from them.
    summary["command"] = "pdf_encrypt_each";
    summary["total"] = total;
    summary["succeeded"] = succeeded;
    summary["failed"] = failed;
    summary["warnings"] = json_string_array(status_warnings(context));
    log_append_result(summary);
    // In text mode --quiet drops the count only while nothing has failed.
    if (flags.json)
        print_json_line(summary);
    else if (!flags.quiet || failed > 0)
        write_out(fmt::format("{} of {} PDFs encrypted\n", succeeded, total));

    // A stopped run did not do what was asked: it ends as cancelled, after what it did is shown.
    if (stopped)
        return CoreError::cancelled();
    // A failure outranks a kept source: with one of each the status is 3, not 4.
    if (failed > 0)
        return kExitPartialFailure;
    return kept > 0 ? kExitPurgeSkipped : kExitSuccess;
}

Result<std::uint8_t> encrypt_command(LedgerContext& context, const OutputFlags& flags, const PdfEncryptArgs& args) {
    const Settings settings = policy_effective(context.data_dir, context.ledger.settings_cache());
    // Has to come before encrypt_run_of, which reads the first input.
    if (args.inputs.empty())
        return CoreError::invalid_argument("no input given");
    KESRA_TRY_ASSIGN(run, encrypt_run_of(context, args, settings));
    if (args.inputs.size() == 1)
        return encrypt_single(context, flags, args.inputs.front(), run);
    return encrypt_several(context, flags, args, run);
}

// ---- pdf decrypt

Result<std::uint8_t> decrypt_command(LedgerContext& context, const OutputFlags& flags, const PdfDecryptArgs& args) {
    const Settings settings = policy_effective(context.data_dir, context.ledger.settings_cache());
    // Refused before standard input is read, as for encrypting.
    if (args.output && args.out_dir)
        return CoreError::invalid_argument("use either --output or --out-dir");
    PdfUnprotectRequest request;
    if (args.pass_stdin) {
        KESRA_TRY_ASSIGN(password, read_stdin_secret("a password"));
        request.typed_password = std::move(password);
    }
    request.input = absolute_path(args.input);
    if (args.output) {
        request.output = PdfOutputFile{absolute_path(*args.output)};
    } else {
        // --out-dir wins over the settings. The name template matters only in this folder form,
        // since --output gives the whole path.
        const PdfOutput& prefs = settings.pdf.output;
        const fs::path folder =
            args.out_dir ? *args.out_dir
                         : output_folder_for_input(prefs.location == OutputLocation::folder, prefs.folder, args.input);
        request.output =
            PdfOutputFolder{absolute_path(folder), args.name_template.value_or(settings.pdf.unprotect_template)};
    }
    // Runs on the resolved output, so a folder that came from the settings is checked as well.
    KESRA_TRY(check_output_text(request.output, args.input));
    // The option can only switch verification off; it stays off when the settings have it off.
    request.verify = !args.no_verify && settings.pdf.verify;
    request.keep = PdfKeepPassword::at_once;
    // Under the app lock the ledger's passwords are left alone; a typed one is still tried.
    KESRA_TRY_ASSIGN(lock, ledger_lock_status(context));
    request.ledger = lock.on ? PdfLedgerAccess::unused : PdfLedgerAccess::usable;

    CliReporter reporter(flags, false);
    auto report = [&] {
        const CancelOnSignals signals;
        return pdf_unprotect_job(context.ledger, std::move(request), reporter, signals.flag());
    }();
    blank_progress_line(reporter);
    if (!report.ok()) {
        // With the lock on and nothing typed, no password could be tried, so the error names the
        // lock as the cause. After a typed password the job's own error stands.
        if (lock.on && !args.pass_stdin && report.error().code() == ErrorCode::NoPasswordCandidate)
            return lock_kept_passwords();
        return report.error();
    }

    // An output path that cannot be given as text fails the command, where the input would fall
    // back to a lossy form.
    KESRA_TRY_ASSIGN(output, json_path(report->output));
    Json result = Json::object();
    result["command"] = "pdf_decrypt";
    result["format"] = "pdf";
    result["input"] = input_json(args.input);
    result["output"] = output;
    result["pages"] = report->pages;
    result["sha256"] = report->sha256;
    result["verified"] = report->verified;
    result["matched_record"] = report->matched_record ? Json(report->matched_record->to_string()) : Json(nullptr);
    result["opened_as_owner"] = report->opened_as_owner;
    // No password is in this text, so a plain string will do until the printer asks for it.
    const std::string text =
        fmt::format("wrote {} without a password ({})\nsha256: {}", names_display_escape(output.get<std::string>()),
                    counted(report->pages, "page", "pages"), report->sha256);
    emit_result(flags, std::move(result), [&text] { return SecretString(text); });
    return kExitSuccess;
}

// ---- pdf check

// A PDF that needs its password keeps its page tree to itself: the text tells its page count as
// unknown, where the facts, the window's form, hold 0.
bool pages_known(const PdfInfo& info) {
    // A PDF with restrictions alone is encrypted yet opens without a password, so its count is
    // real.
    return !info.encrypted || info.open_without_password;
}

// The records that know the PDF: the stamped one whatever its status, then the ok records of its
// fingerprint, newest first.
Result<std::vector<LedgerRecord>> records_of(LedgerContext& context, const PdfTrailerId& marks) {
    std::optional<Uuid> stamped;
    // Without a stamped id the lookup rests on the fingerprint alone.
    if (marks.id)
        stamped = Uuid{*marks.id};
    KESRA_TRY_ASSIGN(ids, ledger_pdf_password_records(context.ledger, stamped, marks.fingerprint));
    std::vector<LedgerRecord> out;
    for (const Uuid& id : ids) {
        KESRA_TRY_ASSIGN(record, ledger_record_by_id_locked(context.ledger, id));
        // An id whose record is not found is passed over; the order of the others is kept.
        if (record)
            out.push_back(std::move(*record));
    }
    return out;
}

Result<std::uint8_t> check_command(LedgerContext& context, const OutputFlags& flags, const PdfCheckArgs& args) {
    KESRA_TRY_ASSIGN(info, pdf_inspect_path(args.input));
    KESRA_TRY_ASSIGN(marks, pdf_trailer_id(args.input));
    // Which records know the file is the ledger's to tell, and the app lock keeps it as it keeps
    // search: under the lock no record is looked up.
    KESRA_TRY_ASSIGN(lock, ledger_lock_status(context));
    // Empty optional and empty list differ: the first means the lock kept the ledger from being
    // asked and gives null in the result, the second that no record knows the PDF.
    std::optional<std::vector<LedgerRecord>> records;
    if (!lock.on) {
        KESRA_TRY_ASSIGN(found, records_of(context, marks));
        records = std::move(found);
    }

    Json result = Json::object();
    result["command"] = "pdf_check";
    result["format"] = "pdf";
    result["input"] = input_json(args.input);
    result["info"] = Json(pdf_info_to_json(info));
    result["id_hint"] = marks.id ? Json(Uuid{*marks.id}.to_string()) : Json(nullptr);
    result["records"] = records ? record_json(*records) : Json(nullptr);

    std::string text = fmt::format("{}\n  pages: {}\n  encrypted: {}\n  signed: {}  PDF/A: {}  XFA: {}",
                                   names_display_escape(utf8_lossy(args.input.native())),
                                   pages_known(info) ? std::to_string(info.pages) : std::string("unknown"),
                                   info.encrypted, info.signed_, info.pdfa, info.xfa);
    if (records) {
        for (const LedgerRecord& r : *records)
            text += fmt::format("\n  ledger: {}  {}", r.id.to_string(), names_display_escape(r.label));
        // Said only of an encrypted PDF, and only after the ledger was really asked.
        if (records->empty() && info.encrypted)
            text += "\n  not in the ledger";
    }
    emit_result(flags, std::move(result), [&text] { return SecretString(text); });
    return kExitSuccess;
}

} // namespace

SecretString pdf_result_text(const PdfReport& report, const SecretString* password) {
    SecretString text(fmt::format("encrypted {} ({})\nid: {}\nsha256: {}",
                                  names_display_escape(utf8_lossy(report.output.native())),
                                  counted(report.pages, "page", "pages"), report.id.to_string(), report.sha256));
    // Here encrypted means that opening needs a password; restrictions can be set without one.
    if (!report.encrypted)
        text.append("\nno password to open (only the restrictions apply)");
    const PdfRestrictions& r = report.restrictions;
    if (r.no_print || r.no_copy || r.no_modify)
        text.append("\nrestrictions are instructions to viewer software; some software ignores them");
    if (report.purge) {
        // The text goes by the reason while the exit status goes by done, so a report must carry a
        // reason exactly when the purge was not done.
        if (!report.purge->reason)
            text.append("\nthe source PDF was moved to the Trash");
        else
            text.append(fmt::format("\nthe source PDF was kept ({}): {}", report.purge->reason->code,
                                    report.purge->reason->message));
    }
    // Appended directly, because formatting it would leave a copy in a plain string that is not
    // wiped.
    if (password) {
        text.append("\npassword: ");
        text.append(password->view());
    }
    return text;
}

Result<std::uint8_t> pdf_command(LedgerContext& context, const OutputFlags& flags, const PdfCommand& command) {
    // The last branch takes whatever is neither encrypt nor decrypt; a new argument type that does
    // not convert to PdfCheckArgs fails to compile there.
    return std::visit(
        [&](const auto& args) -> Result<std::uint8_t> {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, PdfEncryptArgs>)
                return encrypt_command(context, flags, args);
            else if constexpr (std::is_same_v<Args, PdfDecryptArgs>)
                return decrypt_command(context, flags, args);
            else
                return check_command(context, flags, args);
        },
        command.command);
}

} // namespace kesra::cli
