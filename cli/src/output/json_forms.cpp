/*
 * Turns the program's values into Json objects ready for printing. Forms the wire module already
 * defines are fetched from it and converted to Json, whose map storage puts the keys in order; the
 * status, strength and crack-time forms are built here key by key. Where a path can make a form
 * fail, the function returns a Result and the error replaces the whole form, so a caller never
 * gets a partly filled object. Nothing is kept between calls.
 */
#include "output/json_forms.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "kesra/wire.hpp"

namespace kesra::cli {
namespace {

// A default-built Json is null, so the caller can assign the result without a test and the key
// still appears.
Json optional_text(const std::optional<std::string>& text) {
    return text ? json_str(*text) : Json();
}

// An absent path is a success holding null; the only failure is a path that json_path refuses.
Result<Json> optional_path(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return Json();
    return json_path(*path);
}

// The core's form with its keys sorted; the values print the same in our number forms.
Result<Json> sorted(Result<nlohmann::ordered_json> form) {
    // The error is handed on unchanged, so the caller sees the wire module's own failure.
    if (!form.ok())
        return std::move(form).error();
    return Json(*form);
}

} // namespace

CoreError error_path_not_utf8() {
    return path_not_utf8();
}

Result<Json> json_path(const std::filesystem::path& path) {
    return sorted(path_to_json(path, PathText::refuse));
}

// Copies the view into a string of its own, so the Json does not depend on the caller's buffer.
Json json_str(std::string_view text) {
    return Json(std::string(text));
}

Json json_float(double value) {
    return std::isfinite(value) ? Json(value) : Json();
}

std::string_view json_lock_method(LockMethod method) {
    // A method this version does not know locks nothing it can use.
    return method == LockMethod::unrecognised ? lock_method_name(LockMethod::none) : lock_method_name(method);
}

std::string_view json_install_mode(bool portable) {
    return portable ? "portable" : "installed";
}
std::string_view json_confidence(Confidence confidence) {
    return confidence_name(confidence);
}
std::string_view json_file_category(FileKind kind) {
    return file_kind_name(kind);
}
std::string_view json_archive_format(ArchiveFormat format) {
    return archive_format_name(format);
}

std::string_view json_external_tool(ToolId tool) {
    return tool_id_name(tool);
}

Json record_object(const LedgerRecord& r) {
    return Json(record_to_json(r));
}

Json record_json(std::span<const LedgerRecord> records) {
    return Json(records_to_json(records));
}

// The three paths are converted before the object is started, because each can end the function
// with an error. One path that is not UTF-8 therefore fails the whole status, even when the data
// directory itself is fine.
Result<Json> status_json(const KesraStatus& s) {
    KESRA_TRY_ASSIGN(dir, json_path(s.data_dir));
    KESRA_TRY_ASSIGN(backup_dir, optional_path(s.auto_backup_dir));
    KESRA_TRY_ASSIGN(unreadable, optional_path(s.unreadable_settings));
    Json out = Json::object();
    out["data_dir"] = std::move(dir);
    out["records"] = s.records;
    out["recovery_key_created_at"] = optional_text(s.recovery_key_created_at);
    out["auto_backup_dir"] = std::move(backup_dir);
    out["last_auto_backup_at"] = optional_text(s.last_auto_backup_at);
    out["last_auto_backup_error"] = optional_text(s.last_auto_backup_error);
    out["unreadable_settings"] = std::move(unreadable);
    return out;
}

Result<Json> purge_result_json(const PurgeReport& report) {
    return sorted(purge_report_to_json(report, PathText::refuse));
}

Json tool_info_json(const ToolInfo& t) {
    return Json(tool_info_to_json(t));
}

Json format_info_json(const FormatInfo& row) {
    return Json(format_row_to_json(row));
}

Json guide_json(const Guide& guide) {
    return Json(guide_to_json(guide));
}

Json identification_json(const Identification& ident) {
    return Json(identification_to_json(ident));
}

Result<Json> compress_report_json(const CompressReport& report) {
    return sorted(compress_report_to_json(report, PathText::refuse));
}

Result<Json> pdf_report_json(const PdfReport& report) {
    return sorted(pdf_report_to_json(report, PathText::refuse));
}

Result<Json> extract_report_json(const ExtractReport& report) {
    return sorted(extract_report_to_json(report, PathText::refuse));
}

// An estimate that is not finite makes only log10_seconds null; the unit and the amount are still
// written beside it.
Json crack_time_json(const CrackEstimate& t) {
    Json out = Json::object();
    out["log10_seconds"] = json_float(t.log10_seconds);
    out["unit"] = json_str(crack_unit_name(t.unit));
    out["amount"] = t.amount;
    return out;
}

Json strength_json(const CrackTime& s) {
    Json out = Json::object();
    out["bits"] = json_float(s.bits);
    out["gpu1"] = crack_time_json(s.gpu1);
    out["gpu100"] = crack_time_json(s.gpu100);
    out["weak"] = s.weak;
    return out;
}

// Sets the key in an object the caller owns and replaces a value already there. The Json passed in
// must be an object or null, since indexing any other type by key throws; the same holds for the
// two setters below.
void json_field_password_mode(Json& obj, const std::optional<PasswordMode>& mode) {
    obj["password_mode"] = mode ? json_str(password_mode_name(*mode)) : Json();
}
// The number stays unsigned in the Json, so the printer takes its unsigned branch and lengths
// above the signed 64-bit range keep their value.
void json_field_min_password_length(Json& obj, const std::optional<std::uint64_t>& length) {
    obj["min_password_length"] = length ? Json(*length) : Json();
}
void json_field_grace_secs(Json& obj, const std::optional<std::int64_t>& secs) {
    obj["ledger_lock_max_grace_secs"] = secs ? Json(*secs) : Json();
}

Json policy_json(const MachinePolicy& policy) {
    // The core's form in our sorted object; its values are booleans, integers, texts and nulls,
    // so they print the same in our number forms.
    Json out(machine_policy_to_json(policy));
    // Erasing by key does nothing when the key is absent, so these two lines do not rely on the
    // core's form holding either list.
    out.erase("locked");
    out.erase("ignored");
    return out;
}

} // namespace kesra::cli
