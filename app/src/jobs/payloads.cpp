/*
 * Builds the JSON records for a job's after-job flags, its failure and its success. The builders
 * insert their keys in a fixed order, and the error record writes null for a detail that does not
 * apply, so its set of keys stays the same. The error's code decides which details are looked up,
 * and both event records embed the object from after_to_json.
 */
#include "jobs/payloads.hpp"

namespace kesra::app {
namespace {

template <class T> OrderedJson or_null(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

bool carries_archive_issue(ErrorCode code) {
    return code == ErrorCode::UnsafeArchive || code == ErrorCode::UnsupportedArchive ||
           code == ErrorCode::CorruptArchive;
}

} // namespace

OrderedJson after_to_json(const AfterJob& after) {
    OrderedJson out = OrderedJson::object();
    out["on_complete"] = after.on_complete;
    out["auto_copy"] = after.auto_copy;
    return out;
}

OrderedJson job_error_payload(const Uuid& id, std::string_view kind, const CoreError& error, const AfterJob& after) {
    const ErrorCode code = error.code();
    // The code decides, not the presence of an issue: an issue carried under another code leaves
    // reason, entry and identified null.
    const ArchiveIssue* issue = carries_archive_issue(code) ? error.archive_issue() : nullptr;
    const PdfIssue* pdf = code == ErrorCode::PdfRefused ? error.pdf_issue() : nullptr;
    OrderedJson format = nullptr;
    if (code == ErrorCode::UnsupportedFormat || code == ErrorCode::ExternalToolChanged) {
        const auto named = error.format();
        // An error of these two codes that names no format still gets a row, that of
        // ArchiveFormat::unknown.
        format = format_row_to_json(format_info(named ? *named : ArchiveFormat::unknown));
    }
    OrderedJson out = OrderedJson::object();
    out["job_id"] = id.to_string();
    out["kind"] = kind;
    out["code"] = code.name();
    out["message"] = error.message();
    out["format"] = std::move(format);
    out["reason"] = issue ? OrderedJson(issue_reason_name(issue->reason)) : OrderedJson(nullptr);
    out["entry"] = issue ? or_null(issue->entry) : OrderedJson(nullptr);
    out["identified"] = issue && issue->identified ? identification_to_json(*issue->identified) : OrderedJson(nullptr);
    out["pdf_reason"] = pdf ? OrderedJson(pdf_issue_reason_name(pdf->reason)) : OrderedJson(nullptr);
    out["after"] = after_to_json(after);
    return out;
}

OrderedJson job_done_payload(const Uuid& id, std::string_view kind, OrderedJson outcome, const AfterJob& after) {
    OrderedJson out = OrderedJson::object();
    out["job_id"] = id.to_string();
    out["kind"] = kind;
    out["outcome"] = std::move(outcome);
    out["after"] = after_to_json(after);
    return out;
}

} // namespace kesra::app
