// The forms of the static catalogue values, identifications, restrictions and ledger records.
#include "kesra/wire.hpp"

#include "kesra/utf8.hpp"
#include "wire/parts.hpp"

namespace kesra {
namespace {

using Json = nlohmann::ordered_json;
using wire::or_null;
using wire::texts;

} // namespace

// path_to_json returns this for a path it refuses. The message does not say which path it was.
CoreError path_not_utf8() {
    return CoreError::io(IoError::other(IoError::Kind::InvalidData, "path contains invalid UTF-8 characters"));
}

// Validity is tested before the policy, so a valid path gives the same text under either policy.
// The policy decides only what happens to invalid bytes: an error under `refuse`, a lossy text
// otherwise.
Result<Json> path_to_json(const std::filesystem::path& path, PathText paths) {
    // Binding to std::string needs a platform whose native path characters are char, as on POSIX.
    // There the bytes are taken as stored, with no conversion.
    const std::string& text = path.native();
    if (utf8_valid(text))
        return Json(text);
    if (paths == PathText::refuse)
        return path_not_utf8();
    // This text stands in for bytes that are not valid UTF-8, so do not use it to find the file
    // again.
    return Json(utf8_lossy(text));
}

std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Both languages are written, which leaves the choice to whoever reads the JSON.
Json bilingual_to_json(const Bilingual& text) {
    Json out = Json::object();
    out["ja"] = text.ja;
    out["en"] = text.en;
    return out;
}

// A guide without apps gives an empty "windows" array, while a missing caution gives null.
Json guide_to_json(const Guide& guide) {
    Json windows = Json::array();
    for (const App& app : guide.windows) {
        Json entry = Json::object();
        entry["name"] = bilingual_to_json(app.name);
        entry["url"] = or_null(app.url);
        windows.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["about"] = bilingual_to_json(guide.about);
    out["windows"] = std::move(windows);
    out["caution"] = guide.caution ? bilingual_to_json(*guide.caution) : Json(nullptr);
    return out;
}

// Nests the format row, which in turn nests its tools, so a key changed in format_row_to_json or
// tool_info_to_json changes this form too.
Json identification_to_json(const Identification& identified) {
    Json warnings = Json::array();
    // Warnings go out as names and not as enum numbers, in the order in which they were found in
    // the list.
    for (const IdentWarning w : identified.warnings)
        warnings.push_back(ident_warning_name(w));
    Json out = Json::object();
    out["id"] = identified.id;
    out["name"] = identified.name;
    out["short_name"] = or_null(identified.short_name);
    out["kind"] = file_kind_name(identified.kind);
    out["mime"] = identified.mime;
    out["extension"] = identified.extension;
    out["confidence"] = confidence_name(identified.confidence);
    out["file_extension"] = or_null(identified.file_extension);
    out["warnings"] = std::move(warnings);
    // The conditional needs Json on both sides, hence Json(nullptr) and not a bare nullptr.
    out["archive"] = identified.archive ? format_row_to_json(*identified.archive) : Json(nullptr);
    out["zip_container"] = identified.zip_container;
    out["encrypted"] = or_null(identified.encrypted);
    out["guide"] = identified.guide ? guide_to_json(*identified.guide) : Json(nullptr);
    out["text_encoding"] = or_null(identified.text_encoding);
    out["evidence"] = or_null(identified.evidence);
    out["reference"] = or_null(identified.reference);
    return out;
}

// The row holds only tool ids. Each one is looked up through tool_info and written out in full, in
// the row's order.
Json format_row_to_json(const FormatInfo& row) {
    Json tools = Json::array();
    for (const ToolId id : row.tools)
        tools.push_back(tool_info_to_json(tool_info(id)));
    Json out = Json::object();
    out["id"] = archive_format_name(row.id);
    out["name"] = row.name;
    out["kind"] = archive_kind_name(row.kind);
    out["builtin"] = builtin_support_name(row.builtin);
    out["tools"] = std::move(tools);
    return out;
}

Json tool_info_to_json(const ToolInfo& tool) {
    Json out = Json::object();
    out["id"] = tool_id_name(tool.id);
    out["name"] = tool.name;
    out["url"] = tool.url;
    // The version is a pair of numbers, so major 21 and minor 7 give [21, 7]. As a decimal number,
    // minor 1 and minor 10 would look alike.
    out["min_version"] =
        tool.min_version ? Json::array({tool.min_version->major, tool.min_version->minor}) : Json(nullptr);
    out["companions"] = texts(tool.companions);
    out["exe"] = tool.exe;
    out["names"] = texts(tool.names);
    out["available"] = tool.available;
    return out;
}

// Shared by the PDF job report and the ledger record, so a key added here appears in both.
Json restrictions_to_json(const PdfRestrictions& restrictions) {
    Json out = Json::object();
    out["no_print"] = restrictions.no_print;
    out["no_copy"] = restrictions.no_copy;
    out["no_modify"] = restrictions.no_modify;
    return out;
}

Json pdf_info_to_json(const PdfInfo& info) {
    Json out = Json::object();
    out["size"] = info.size;
    out["pages"] = info.pages;
    out["version"] = info.version;
    out["encrypted"] = info.encrypted;
    out["handler"] = or_null(info.handler);
    out["open_without_password"] = info.open_without_password;
    // The field has a trailing underscore because `signed` is a C++ keyword. The key does without
    // it.
    out["signed"] = info.signed_;
    out["pdfa"] = info.pdfa;
    out["xfa"] = info.xfa;
    out["has_forms"] = info.has_forms;
    return out;
}

// Returns a plain Json and not a Result: nothing here goes through path_to_json, as the two paths
// are written as the record holds them. Invalid UTF-8 in them is dealt with only when json_text
// writes the value.
Json record_to_json(const LedgerRecord& r) {
    Json out = Json::object();
    out["id"] = r.id.to_string();
    out["status"] = record_status_name(r.status);
    out["label"] = r.label;
    out["source_path"] = r.source_path;
    out["output_path"] = r.output_path;
    out["zip_size"] = or_null(r.zip_size);
    out["entry_count"] = or_null(r.entry_count);
    out["note"] = r.note;
    out["created_at"] = r.created_at;
    out["sha256"] = or_null(r.sha256);
    out["verified"] = r.verified;
    out["encrypted"] = r.encrypted;
    out["purged_at"] = or_null(r.purged_at);
    out["kind"] = record_kind_name(r.kind);
    out["format"] = record_format_name(r.format);
    // Written for every record, whatever its kind, so a reader need not test for the key.
    out["restrictions"] = restrictions_to_json(r.restrictions);
    out["recovered_at"] = or_null(r.recovered_at);
    return out;
}

// Keeps the order of the span. No records give [].
Json records_to_json(std::span<const LedgerRecord> records) {
    Json out = Json::array();
    for (const LedgerRecord& r : records)
        out.push_back(record_to_json(r));
    return out;
}

} // namespace kesra
