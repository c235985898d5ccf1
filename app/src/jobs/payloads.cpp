#include "jobs/payloads.hpp"

namespace kesra::app {
namespace {

template <class T> OrderedJson or_null(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson texts(std::span<const std::string_view> items) {
    OrderedJson out = OrderedJson::array();
    for (const auto item : items)
        out.push_back(item);
    return out;
}

OrderedJson guide_to_json(const Guide& guide) {
    OrderedJson windows = OrderedJson::array();
    for (const App& app : guide.windows) {
        OrderedJson entry = OrderedJson::object();
        entry["name"] = bilingual_to_json(app.name);
        entry["url"] = app.url ? OrderedJson(*app.url) : OrderedJson(nullptr);
        windows.push_back(std::move(entry));
    }
    OrderedJson out = OrderedJson::object();
    out["about"] = bilingual_to_json(guide.about);
    out["windows"] = std::move(windows);
    out["caution"] = guide.caution ? bilingual_to_json(*guide.caution) : OrderedJson(nullptr);
    return out;
}

bool carries_archive_issue(ErrorCode code) {
    return code == ErrorCode::UnsafeArchive || code == ErrorCode::UnsupportedArchive ||
           code == ErrorCode::CorruptArchive;
}

} // namespace

std::string json_text(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson bilingual_to_json(const Bilingual& text) {
    OrderedJson out = OrderedJson::object();
    out["ja"] = text.ja;
    out["en"] = text.en;
    return out;
}

OrderedJson identification_to_json(const Identification& identified) {
    OrderedJson warnings = OrderedJson::array();
    for (const IdentWarning w : identified.warnings)
        warnings.push_back(ident_warning_name(w));
    OrderedJson out = OrderedJson::object();
    out["id"] = identified.id;
    out["name"] = identified.name;
    out["short_name"] = or_null(identified.short_name);
    out["kind"] = file_kind_name(identified.kind);
    out["mime"] = identified.mime;
    out["extension"] = identified.extension;
    out["confidence"] = confidence_name(identified.confidence);
    out["file_extension"] = or_null(identified.file_extension);
    out["warnings"] = std::move(warnings);
    out["archive"] = identified.archive ? format_row_to_json(*identified.archive) : OrderedJson(nullptr);
    out["zip_container"] = identified.zip_container;
    out["encrypted"] = or_null(identified.encrypted);
    out["guide"] = identified.guide ? guide_to_json(*identified.guide) : OrderedJson(nullptr);
    out["text_encoding"] = or_null(identified.text_encoding);
    out["evidence"] = or_null(identified.evidence);
    out["reference"] = or_null(identified.reference);
    return out;
}

OrderedJson format_row_to_json(const FormatInfo& row) {
    OrderedJson tools = OrderedJson::array();
    for (const ToolId id : row.tools)
        tools.push_back(tool_info_to_json(tool_info(id)));
    OrderedJson out = OrderedJson::object();
    out["id"] = archive_format_name(row.id);
    out["name"] = row.name;
    out["kind"] = archive_kind_name(row.kind);
    out["builtin"] = builtin_support_name(row.builtin);
    out["tools"] = std::move(tools);
    return out;
}

OrderedJson tool_info_to_json(const ToolInfo& tool) {
    OrderedJson out = OrderedJson::object();
    out["id"] = tool_id_name(tool.id);
    out["name"] = tool.name;
    out["url"] = tool.url;
    out["min_version"] = tool.min_version ? OrderedJson::array({tool.min_version->major, tool.min_version->minor})
                                          : OrderedJson(nullptr);
    out["companions"] = texts(tool.companions);
    out["exe"] = tool.exe;
    out["names"] = texts(tool.names);
    out["available"] = tool.available;
    return out;
}

OrderedJson restrictions_to_json(const PdfRestrictions& restrictions) {
    OrderedJson out = OrderedJson::object();
    out["no_print"] = restrictions.no_print;
    out["no_copy"] = restrictions.no_copy;
    out["no_modify"] = restrictions.no_modify;
    return out;
}

OrderedJson after_to_json(const AfterJob& after) {
    OrderedJson out = OrderedJson::object();
    out["on_complete"] = after.on_complete;
    out["auto_copy"] = after.auto_copy;
    return out;
}

OrderedJson job_error_payload(const Uuid& id, std::string_view kind, const CoreError& error, const AfterJob& after) {
    const ErrorCode code = error.code();
    const ArchiveIssue* issue = carries_archive_issue(code) ? error.archive_issue() : nullptr;
    const PdfIssue* pdf = code == ErrorCode::PdfRefused ? error.pdf_issue() : nullptr;
    OrderedJson format = nullptr;
    if (code == ErrorCode::UnsupportedFormat || code == ErrorCode::ExternalToolChanged) {
        const auto named = error.format();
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
