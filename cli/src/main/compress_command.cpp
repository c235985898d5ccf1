/*
 * Runs the compress command: the parsed arguments become one CompressRun, which then serves either
 * a single archive made from all inputs or, with --each, one archive per item of a folder. Both
 * ways build a plan from the settings, the first input path and the shared request, and hand it to
 * cli_compress_one. That step returns each outcome twice, as a JSON result and as text in a
 * SecretString, since either may carry a revealed password. Its callers choose the form to print,
 * add warnings and turn failures and unpurged originals into the exit status.
 */
#include "main/compress_command.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "kesra/auto_backup.hpp"
#include "kesra/compress_inputs.hpp"
#include "kesra/compress_job.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/output_names.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "main/cancel_signals.hpp"
#include "main/cli_paths.hpp"
#include "main/dispatch.hpp"
#include "main/ledger_commands.hpp"
#include "main/stdin_secret.hpp"
#include "output/json_forms.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {
namespace {

namespace fs = std::filesystem;

// Settles what is the same for every archive before the first one is made, so bad options fail
// early. The password on stdin is read once here, and with --each that one value serves all items.
Result<CompressRun> compress_run_of(LedgerContext& context, const CompressArgs& args, const Settings& settings) {
    if (args.output && args.out_dir)
        return CoreError::invalid_argument("use either --output or --out-dir");
    CompressRun run;
    CompressRequest& request = run.request;
    output_args_into(request, args);
    // The order of the branches decides precedence: with no_password set, stdin is not read even
    // if pass_stdin is set too.
    if (args.no_password) {
        request.mode = PasswordMode::none;
    } else if (args.pass_stdin) {
        KESRA_TRY_ASSIGN(password, read_stdin_secret("a password"));
        // Measured before the move below, because the view reads from the password that the move
        // empties.
        run.strength = password_strength(password.view());
        run.password = std::move(password);
        request.mode = PasswordMode::manual;
    } else {
        // run.password stays empty in this mode, so cli_compress_one passes a null password into
        // the options. The plan built here serves only for its generator's bits; the plan for a
        // real archive is built later from its input.
        request.mode = PasswordMode::random;
        // The generated password's shape does not depend on the inputs.
        const CompressPlan plan = compress_plan(settings, fs::path(), request);
        run.strength = strength_crack_time(password_generated_bits(plan.generator));
    }
    if (args.level) {
        const auto level = compression_from_name(*args.level);
        if (!level)
            return CoreError::invalid_argument("unknown level: " + *args.level);
        request.level = *level;
    }
    run.print_password = args.print_password;
    // A locked ledger stops the command here, before an archive exists whose password could not be
    // shown. cli_compress_one repeats the check just before it reveals the password.
    if (run.print_password) {
        KESRA_TRY_ASSIGN(lock, ledger_lock_status(context));
        if (lock.on)
            return CoreError::ledger_locked();
    }
    return run;
}

Json error_line(const fs::path& item, const CoreError& error) {
    Json line = Json::object();
    line["ok"] = false;
    line["command"] = "compress";
    // A path that json_path refuses still gets its line, with the name in lossy UTF-8, so the
    // failure of an oddly named item is not lost.
    auto input = json_path(item);
    line["input"] = input.ok() ? std::move(*input) : json_str(utf8_lossy(item.string()));
    line["code"] = std::string(error.code().name());
    line["exit_code"] = error.code().exit_status();
    line["message"] = error.message();
    return line;
}

// Handles exactly two forms: whatever is not OutputExact is taken to be OutputFolder, and std::get
// throws for anything else. A third form would need its own branch here and in check_output_text.
OutputPlace absolute_place(OutputPlace place) {
    if (auto* exact = std::get_if<OutputExact>(&place))
        exact->path = absolute_path(exact->path);
    else
        std::get<OutputFolder>(place).folder = absolute_path(std::get<OutputFolder>(place).folder);
    return place;
}

// The archive's path is written into the result and the record as text: a folder or name that is
// not UTF-8 is refused before anything is written (a name from the template is made valid).
Status check_output_text(const OutputPlace& place) {
    const auto* exact = std::get_if<OutputExact>(&place);
    const fs::path& named = exact ? exact->path : std::get<OutputFolder>(place).folder;
    return utf8_valid(named.native()) ? ok_status() : error_path_not_utf8();
}

// The record's source: the inputs as typed, made absolute, joined as the walk describes them.
std::string absolute_source(const std::vector<fs::path>& inputs) {
    std::string out;
    for (const fs::path& input : inputs) {
        // For "a" and "b" typed in /w this gives "/w/a; /w/b"; a single input has no separator.
        if (!out.empty())
            out += "; ";
        out += utf8_lossy(absolute_path(input).native());
    }
    return out;
}

// The folder's items for --each, sorted by name; the system's temporary files are left out.
Result<std::vector<fs::path>> each_items(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return CoreError::invalid_argument("--each needs a folder: " + folder.string());
    fs::directory_iterator it(folder, ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    std::vector<fs::path> items;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        // Only the prefix counts: ".kesrazip-1" is skipped, while other hidden files such as
        // ".notes" are kept as items. Subfolders are items too and are not descended into here.
        if (name.starts_with(".kesrazip-"))
            continue;
        items.push_back(folder / it->path().filename());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as it does
    // after a full walk. Without this check a half-read folder would pass for a complete one.
    if (ec)
        return CoreError::io_errno(ec.value());
    // Directory iteration has no defined order; sorting makes the order of archives and result
    // lines repeatable.
    std::sort(items.begin(), items.end());
    if (items.empty())
        return CoreError::invalid_argument("the folder is empty: " + folder.string());
    return items;
}

Result<std::uint8_t> compress_single(LedgerContext& context, const OutputFlags& flags, const CompressArgs& args,
                                     const Settings& settings, const CompressRun& run) {
    // Guards the front() call below, which is undefined on an empty vector.
    if (args.inputs.empty())
        return CoreError::invalid_argument("no input given");
    CliReporter reporter(flags, false);
    const CompressPlan plan = compress_plan(settings, args.inputs.front(), run.request);
    const CancelOnSignals signals;
    auto made = cli_compress_one(context, run, plan, args.inputs, reporter, signals.flag());
    blank_progress_line(reporter);
    if (!made.ok())
        return made.error();
    auto& result = made->first;
    // The ledger's warnings join the archive's own before output, so the JSON form carries both
    // and the text form prints both.
    for (auto& w : status_warnings(context))
        result["warnings"].push_back(std::move(w));
    if (!flags.json)
        print_warnings(result["warnings"]);
    // Counted before the next statement moves the result away.
    const std::uint64_t kept = compress_kept_originals(result);
    emit_result(flags, std::move(result), [&made] { return made->second.clone(); });
    return kept > 0 ? kExitPurgeSkipped : kExitSuccess;
}

Result<std::uint8_t> compress_each(LedgerContext& context, const OutputFlags& flags, const CompressArgs& args,
                                   const Settings& settings, const CompressRun& run) {
    if (args.inputs.size() != 1)
        return CoreError::invalid_argument("--each takes exactly one --input folder");
    KESRA_TRY_ASSIGN(items, each_items(args.inputs.front()));

    std::uint64_t failed = 0;
    std::uint64_t purge_kept = 0;
    // From here to auto_backup_batch_end the loop is left only by break, so the mode found here is
    // always handed back. An early return in between would skip that call.
    const AutoBackupMode found = auto_backup_batch_begin();
    const CancelOnSignals signals;
    for (const auto& item : items) {
        CliReporter reporter(flags, false);
        // Planned anew for each item, because the item's path goes into the plan.
        const CompressPlan plan = compress_plan(settings, item, run.request);
        auto made = cli_compress_one(context, run, plan, {item}, reporter, signals.flag());
        blank_progress_line(reporter);
        if (!made.ok()) {
            // One failed item does not end the batch: it is logged and reported on its own, and
            // the loop goes on unless a signal was raised.
            ++failed;
            const Json line = error_line(item, made.error());
            log_append_result(line);
            if (flags.json)
                print_json_line(line);
            else
                write_err(fmt::format("error: {}: {}\n", names_display_escape(utf8_lossy(item.native())),
                                      names_display_escape(made.error().message())));
            // A cancelled run makes no more archives.
            if (signals.raised())
                break;
            continue;
        }
        auto& [result, text] = *made;
        purge_kept += compress_kept_originals(result);
        auto input = json_path(item);
        result["input"] = input.ok() ? std::move(*input) : json_str(utf8_lossy(item.string()));
        result["ok"] = true;
        log_append_result(result);
        if (flags.json) {
            print_json_line(result);
        } else if (!flags.quiet) {
            text.push_back('\n');
            write_out(text.view());
        }
        // Must follow the logging and printing above, which still read the result; a revealed
        // password is not kept past this item.
        json_wipe_passwords(result);
        if (signals.raised())
            break;
    }
    auto_backup_batch_end(context.ledger, found);
    // A cancelled batch ends without a summary. The items already handled have had their own
    // lines.
    if (signals.raised())
        return CoreError::cancelled();

    const auto warnings = status_warnings(context);
    const std::uint64_t total = items.size();
    Json summary = Json::object();
    summary["ok"] = failed == 0;
    summary["command"] = "compress_each";
    summary["total"] = total;
    // Correct only because a cancelled run has returned by now, so every item was tried: 5 items
    // with 1 failure give 4 succeeded. Otherwise untried items would count as successes.
    summary["succeeded"] = total - failed;
    summary["failed"] = failed;
    summary["warnings"] = json_string_array(warnings);
    if (args.purge)
        summary["purge_kept"] = purge_kept;
    log_append_result(summary);
    if (flags.json) {
        print_json_line(summary);
    } else {
        print_warnings(summary["warnings"]);
        // --quiet hides the count only when nothing failed.
        if (!flags.quiet || failed > 0)
            write_out(fmt::format("{} of {} items compressed\n", total - failed, total));
    }
    // Failures outrank kept originals: a batch with both ends with kExitPartialFailure.
    if (failed > 0)
        return kExitPartialFailure;
    return purge_kept > 0 ? kExitPurgeSkipped : kExitSuccess;
}

} // namespace

// Tells from the JSON result how many originals a purge left in place; zero means that no purge
// was recorded or that it finished.
std::uint64_t compress_kept_originals(const Json& result) {
    const auto purge = result.find("purge");
    if (purge == result.end() || purge->is_null() || !purge->is_object())
        return 0;
    const auto done = purge->find("done");
    if (done != purge->end() && done->is_boolean() && done->get<bool>())
        return 0;
    const auto kept = purge->find("kept");
    if (kept == purge->end() || !kept->is_array())
        return 1;
    // An unfinished purge counts as at least 1, even with an empty list, so the exit status still
    // shows it: 3 kept paths give 3, none listed gives 1.
    return std::max<std::uint64_t>(kept->size(), 1);
}

Result<std::pair<Json, SecretString>> cli_compress_one(LedgerContext& context, const CompressRun& run,
                                                       const CompressPlan& plan, std::vector<fs::path> inputs,
                                                       CliReporter& reporter, const CancelFlag& cancel) {
    KESRA_TRY(check_output_text(plan.target));
    KESRA_TRY_ASSIGN(walked, source_walk_inputs(inputs));
    // The password is passed by pointer and stays owned by the run, which --each uses again for
    // the next item.
    CompressOptions options = compress_plan_options(plan, run.password ? &*run.password : nullptr);
    options.source = absolute_source(inputs);
    options.output = absolute_place(std::move(options.output));
    KESRA_TRY_ASSIGN(report, compress_run(context, std::move(options), walked, reporter, cancel));

    KESRA_TRY_ASSIGN(result, compress_report_json(report));
    // The key is left out, not null, when nothing was purged.
    if (!report.purge)
        result.erase("purge");
    result["command"] = "compress";
    // Taken from the plan, not the arguments, so a level is reported even when --level was not
    // given.
    result["level"] = std::string(settings_enum_name(plan.level));
    result["strength"] = run.strength ? strength_json(*run.strength) : Json(nullptr);

    SecretString text(fmt::format("created {} ({})\nid: {}\nsha256: {}",
                                  names_display_escape(result["output"].get<std::string>()),
                                  counted(report.entries, "entry", "entries"), report.id.to_string(), report.sha256));
    if (!report.encrypted)
        text.append("\nNOT ENCRYPTED: anyone can open this archive");
    if (report.purge) {
        const kesra::PurgeReport& p = *report.purge;
        // No reason means the purge went through. With a reason, some files may have been moved
        // before it stopped, and the tail counts them, as in "(2 already in the Trash)".
        if (!p.reason) {
            text.append(fmt::format("\noriginals moved to the Trash: {}", p.trashed.size()));
        } else {
            const std::string tail =
                p.trashed.empty() ? std::string() : fmt::format(" ({} already in the Trash)", p.trashed.size());
            text.append(fmt::format("\noriginals kept ({}): {}{}", p.reason->code, p.reason->message, tail));
        }
    }
    // For an archive without encryption --print-password adds nothing, and the ledger is not
    // asked.
    if (run.print_password && report.encrypted) {
        KESRA_TRY_ASSIGN(lock, ledger_lock_status(context));
        if (lock.on)
            return CoreError::ledger_locked();
        KESRA_TRY_ASSIGN(password, ledger_reveal_password(context.ledger, report.id, PasswordHandOut::reveal));
        // Written straight into the object's own string, which the printer wipes.
        Json& shown = result[std::string(kPasswordKey)] = std::string();
        shown.get_ref<std::string&>().assign(password.view());
        text.append("\npassword: ");
        text.append(password.view());
    }
    return std::pair<Json, SecretString>{std::move(result), std::move(text)};
}

Result<std::uint8_t> compress_command(LedgerContext& context, const OutputFlags& flags, const CompressArgs& args) {
    const Settings settings = policy_effective(context.data_dir, context.ledger.settings_cache());
    KESRA_TRY_ASSIGN(run, compress_run_of(context, args, settings));
    if (args.each)
        return compress_each(context, flags, args, settings, run);
    return compress_single(context, flags, args, settings, run);
}

} // namespace kesra::cli
