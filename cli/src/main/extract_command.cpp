#include "main/extract_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "kesra/archive_detect.hpp"
#include "kesra/archive_kind.hpp"
#include "kesra/auto_backup.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/entry_names.hpp"
#include "kesra/identify_file.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/operation_plans.hpp"
#include "kesra/settings.hpp"
#include "kesra/utf8.hpp"
#include "main/cancel_signals.hpp"
#include "main/cli_reporter.hpp"
#include "main/stdin_secret.hpp"
#include "output/error_report.hpp"
#include "output/json_forms.hpp"
#include "output/result_output.hpp"

namespace kesra::cli {
namespace {

namespace fs = std::filesystem;

Status check_archive(const fs::path& archive) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return CoreError::invalid_argument("a folder, not an archive file: " + utf8_lossy(archive.native()) +
                                           " (extract takes the archive itself)");
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CoreError::input_not_found(archive);
    return ok_status();
}

// Options that do nothing together, or an output that names nothing, are refused before any
// input is read.
Status check_arguments(const ExtractArgs& args) {
    if (args.only_newer && args.on_conflict != OnConflict::overwrite)
        return CoreError::invalid_argument("--only-newer needs --on-conflict overwrite");
    if (args.output && args.output->empty())
        return CoreError::invalid_argument("--output is empty");
    return ok_status();
}

// The destination is written into the result and the record as text: a name that is not UTF-8 is
// refused before anything is written. Without --output it is made of the archive's own path.
Status check_destination_text(const ExtractArgs& args) {
    if (!utf8_valid((args.output ? *args.output : args.input).native()))
        return error_path_not_utf8();
    return ok_status();
}

// --output names the folder to create; the base folder is the one that holds it. The command line
// takes no folder from the settings, and always keeps the typed password.
Result<ExtractPlan> extract_request(const ExtractArgs& args, const Settings& settings) {
    return extract_plan(settings,
                        ExtractAsk{.archive = args.input,
                                   .dest = args.output,
                                   .flat = false,
                                   .settings_folder = false,
                                   .on_conflict = static_cast<kesra::OnConflict>(args.on_conflict),
                                   .overwrite_only_newer = args.only_newer,
                                   .overwrite_confirm = false,
                                   .smart_single = args.smart,
                                   .skip_mac_files = args.keep_mac_files ? std::optional(false) : std::nullopt,
                                   .save_password = PasswordSaveMode::always,
                                   .max_ratio = args.max_ratio});
}

// A password was recorded for this archive: by the user's typing, or from another record found
// by trying the saved passwords.
bool backup_due(const ExtractReport& report) {
    if (!report.record_id)
        return false;
    if (report.matched == LedgerSource::manual)
        return true;
    return report.matched == LedgerSource::ledger_search &&
           (!report.ledger_source || *report.ledger_source != *report.record_id);
}

constexpr struct {
    std::uint64_t ConflictCounts::*count;
    const char* text;
} kConflictTexts[] = {
    {&ConflictCounts::overwritten, "existing file(s) overwritten"},
    {&ConflictCounts::renamed_old, "existing file(s) renamed to \"(old …)\""},
    {&ConflictCounts::in_use, "saved under another name because the existing file was in use"},
    {&ConflictCounts::not_newer, "not overwritten because the existing file was not older"},
    {&ConflictCounts::skipped, "skipped"},
};

} // namespace

Result<Json> extract_result_json(const ExtractReport& report) {
    KESRA_TRY_ASSIGN(result, extract_report_json(report));
    // The desktop's keys: the record a saved password came from and the pending save.
    for (const char* key : {"ledger_source", "save_pending", "save_token"})
        result.erase(std::string(key));
    result["command"] = "extract";
    return result;
}

std::string extract_result_text(const ExtractReport& report, const std::string& dest) {
    std::string text =
        fmt::format("extracted to {} ({})", names_display_escape(dest), counted(report.entries, "entry", "entries"));
    for (const auto& c : kConflictTexts) {
        if (const std::uint64_t n = report.conflicts.*c.count; n > 0)
            text += fmt::format("\n{} {}", n, c.text);
    }
    if (!report.renamed.empty()) {
        text += fmt::format("\n{} saved under another name (characters Windows cannot hold or that hide "
                            "text, or names that differ only in case):",
                            counted(report.renamed.size(), "entry", "entries"));
        for (const RenamedEntry& r : report.renamed)
            text += fmt::format("\n  {} -> {}", names_display_escape(r.from), names_display_escape(r.to));
    }
    if (report.skipped_mac > 0)
        text += fmt::format("\n{} macOS extra files (__MACOSX, ._*) left out (--keep-mac-files writes them)",
                            report.skipped_mac);
    if (!report.skipped_links.empty()) {
        text += fmt::format("\n{} link(s) not created, for safety (everything else was extracted):",
                            report.skipped_links.size());
        for (const std::string& link : report.skipped_links)
            text += "\n  " + link;
    }
    return text;
}

Status extract_command(LedgerContext& context, const OutputFlags& flags, const ExtractArgs& args) {
    KESRA_TRY(check_arguments(args));
    std::optional<SecretString> password;
    if (args.pass_stdin) {
        KESRA_TRY_ASSIGN(line, read_stdin_secret("a password"));
        password = std::move(line);
    }
    KESRA_TRY_ASSIGN(plan, extract_request(args, policy_effective(context.data_dir, context.ledger.settings_cache())));
    ExtractOptions options = std::move(plan.options);
    options.password = std::move(password);
    CliReporter reporter(flags, args.allow_many_entries);

    // With the app lock on, the ledger's passwords stay untouched: only the typed one is tried.
    KESRA_TRY_ASSIGN(lock, ledger_lock_status(context));
    options.ledger_gate = lock.on ? LedgerGate::off : LedgerGate::open;

    KESRA_TRY(check_archive(options.archive));
    KESRA_TRY(check_destination_text(args));
    KESRA_TRY_ASSIGN(format, detect_archive_file(options.archive));

    const fs::path archive = options.archive;
    // A signal stops the extraction: the staging folder goes and the run ends as cancelled.
    auto report = [&] {
        const CancelOnSignals signals;
        return extract_run(context.ledger, std::move(options), format, self_extractor_start, reporter, signals.flag());
    }();
    blank_progress_line(reporter);
    if (!report.ok()) {
        // The ledger may well hold the password: it is the lock that keeps it from this run.
        if (lock.on && !args.pass_stdin && report.error().code() == ErrorCode::NoPasswordCandidate)
            return lock_kept_passwords();
        if (format == ArchiveFormat::unknown)
            return explain_unsupported_archive(std::move(report).error(), archive, identify_file);
        return std::move(report).error();
    }
    if (backup_due(*report))
        backup_auto_request(context.ledger);

    KESRA_TRY_ASSIGN(result, extract_result_json(*report));
    const std::string dest = result["dest"].get<std::string>();
    emit_result(flags, std::move(result), [&] { return SecretString(extract_result_text(*report, dest)); });
    return ok_status();
}

} // namespace kesra::cli
