#include "output/error_report.hpp"

#include "kesra/entry_names.hpp"
#include "output/log_writer.hpp"
#include "output/output_sink.hpp"

namespace kesra::cli {

namespace {

// The window asks who it is; the command line cannot, so its words say where to go instead.
constexpr std::string_view kLockedHere =
    "the app lock is on, and the command line cannot confirm it is you: turn the lock off in the Kesra-ZIP window "
    "to use the ledger from here";
// A ledger that has no key opens again only with the key a backup or a recovery key brings back.
constexpr std::string_view kKeyMissingWayOn =
    "; restore it with `kesra-zip-cli backup import -i FILE.kesrabackup --replace`, or with `kesra-zip-cli backup "
    "restore --key FILE.kesrakey --snapshot SNAPSHOT.db --replace`";

} // namespace

CoreError lock_kept_passwords() {
    return CoreError::ledger_locked("the app lock is on, so the command line does not use the ledger's passwords: type "
                                    "the password with --pass-stdin, or turn the lock off in the Kesra-ZIP window");
}

std::string cli_error_message(const CoreError& error) {
    switch (error.code().value()) {
    case ErrorCode::LedgerLocked:
        return error.text() ? *error.text() : std::string(kLockedHere);
    case ErrorCode::KeyMissing:
        return error.message() + std::string(kKeyMissingWayOn);
    default:
        return error.message();
    }
}

Json error_json(const CoreError& error) {
    const ErrorCode code = error.code();
    Json out = Json::object();
    out["ok"] = false;
    out["code"] = json_str(code.name());
    out["exit_code"] = code.exit_status();
    out["message"] = cli_error_message(error);
    switch (code.value()) {
    case ErrorCode::UnsupportedFormat:
    case ErrorCode::ExternalToolChanged:
        if (const auto format = error.format())
            out["format"] = format_info_json(format_info(*format));
        // A format outside the catalogue is told by what identification found.
        if (const auto* issue = error.archive_issue(); issue && issue->identified)
            out["identified"] = identification_json(*issue->identified);
        break;
    case ErrorCode::PolicyDenied:
        if (const char* policy = error.policy())
            out["policy"] = policy;
        break;
    case ErrorCode::PdfRefused:
        if (const auto* issue = error.pdf_issue())
            out["reason"] = json_str(pdf_issue_reason_name(issue->reason));
        break;
    case ErrorCode::UnsafeArchive:
    case ErrorCode::UnsupportedArchive:
    case ErrorCode::CorruptArchive:
        if (const auto* issue = error.archive_issue()) {
            out["reason"] = json_str(issue_reason_name(issue->reason));
            if (issue->entry)
                out["entry"] = *issue->entry;
            if (issue->identified)
                out["identified"] = identification_json(*issue->identified);
        }
        break;
    default:
        break;
    }
    return out;
}

std::uint8_t report_error(bool json, const CoreError& error) {
    const Json report = error_json(error);
    log_append_result(report);
    if (json)
        write_out(json_dump(report) + "\n");
    // A report that cannot reach standard output still tells the person why. Messages carry names
    // from archives and file systems; on a terminal they must not move the cursor or split lines.
    if (!json || output_write_error() != 0)
        write_err("error: " + names_display_escape(cli_error_message(error)) + "\n");
    return error.code().exit_status();
}

} // namespace kesra::cli
