#include "output/json_forms.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "kesra/utf8.hpp"

namespace kesra::cli {
namespace {

Json optional_text(const std::optional<std::string>& text) {
    return text ? json_str(*text) : Json();
}

Result<Json> optional_path(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return Json();
    return json_path(*path);
}

} // namespace

CoreError error_path_not_utf8() {
    return CoreError::io(
        IoError::other(IoError::Kind::InvalidData, "path contains invalid UTF-8 characters"));
}

Result<Json> json_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!utf8_valid(text))
        return error_path_not_utf8();
    return Json(text);
}

Json json_str(std::string_view text) {
    return Json(std::string(text));
}

Json json_float(double value) {
    return std::isfinite(value) ? Json(value) : Json();
}

std::string_view json_lock_method(LockMethod method) {
    switch (method) {
    case LockMethod::os:
        return "os";
    case LockMethod::passcode:
        return "passcode";
    case LockMethod::none:
    case LockMethod::unrecognised:
        break;
    }
    // A method this version does not know locks nothing it can use.
    return "none";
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
    Json out = Json::object();
    out["id"] = r.id.to_string();
    out["status"] = json_str(record_status_name(r.status));
    out["label"] = r.label;
    out["source_path"] = r.source_path;
    out["output_path"] = r.output_path;
    out["zip_size"] = r.zip_size ? Json(*r.zip_size) : Json();
    out["entry_count"] = r.entry_count ? Json(*r.entry_count) : Json();
    out["note"] = r.note;
    out["created_at"] = r.created_at;
    out["sha256"] = optional_text(r.sha256);
    out["verified"] = r.verified;
    out["encrypted"] = r.encrypted;
    out["purged_at"] = optional_text(r.purged_at);
    out["kind"] = json_str(record_kind_name(r.kind));
    out["format"] = json_str(record_format_name(r.format));
    out["restrictions"] = {{"no_print", r.restrictions.no_print},
                           {"no_copy", r.restrictions.no_copy},
                           {"no_modify", r.restrictions.no_modify}};
    out["recovered_at"] = optional_text(r.recovered_at);
    return out;
}

Json record_json(std::span<const LedgerRecord> records) {
    Json out = Json::array();
    for (const auto& r : records)
        out.push_back(record_object(r));
    return out;
}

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
    Json trashed = Json::array();
    for (const auto& p : report.trashed) {
        KESRA_TRY_ASSIGN(text, json_path(p));
        trashed.push_back(std::move(text));
    }
    Json kept = Json::array();
    for (const auto& p : report.kept) {
        KESRA_TRY_ASSIGN(text, json_path(p));
        kept.push_back(std::move(text));
    }
    KESRA_TRY_ASSIGN(snapshot, optional_path(report.snapshot));
    Json out = Json::object();
    out["done"] = report.done;
    out["trashed"] = std::move(trashed);
    out["kept"] = std::move(kept);
    out["reason"] =
        report.reason ? Json{{"code", report.reason->code}, {"message", report.reason->message}} : Json();
    out["snapshot"] = std::move(snapshot);
    return out;
}

Json tool_info_json(const ToolInfo& t) {
    Json out = Json::object();
    out["id"] = json_str(json_external_tool(t.id));
    out["name"] = json_str(t.name);
    out["url"] = json_str(t.url);
    out["min_version"] = t.min_version ? Json::array({t.min_version->major, t.min_version->minor}) : Json();
    out["companions"] = json_string_array(t.companions);
    out["exe"] = json_str(t.exe);
    out["names"] = json_string_array(t.names);
    out["available"] = t.available;
    return out;
}

Json format_info_json(const FormatInfo& row) {
    Json tool_list = Json::array();
    for (const ToolId id : row.tools)
        tool_list.push_back(tool_info_json(tool_info(id)));
    Json out = Json::object();
    out["id"] = json_str(json_archive_format(row.id));
    out["name"] = json_str(row.name);
    out["kind"] = json_str(archive_kind_name(row.kind));
    out["builtin"] = json_str(builtin_support_name(row.builtin));
    out["tools"] = std::move(tool_list);
    return out;
}

Json localized_text_json(const Bilingual& text) {
    return {{"ja", json_str(text.ja)}, {"en", json_str(text.en)}};
}

Json guide_json(const Guide& guide) {
    Json windows = Json::array();
    for (const App& app : guide.windows)
        windows.push_back(
            {{"name", localized_text_json(app.name)}, {"url", app.url ? json_str(*app.url) : Json()}});
    Json out = Json::object();
    out["about"] = localized_text_json(guide.about);
    out["windows"] = std::move(windows);
    out["caution"] = guide.caution ? localized_text_json(*guide.caution) : Json();
    return out;
}

Json identification_json(const Identification& ident) {
    Json warnings = Json::array();
    for (const IdentWarning w : ident.warnings)
        warnings.push_back(json_str(ident_warning_name(w)));
    Json out = Json::object();
    out["id"] = ident.id;
    out["name"] = ident.name;
    out["short_name"] = optional_text(ident.short_name);
    out["kind"] = json_str(json_file_category(ident.kind));
    out["mime"] = ident.mime;
    out["extension"] = ident.extension;
    out["confidence"] = json_str(json_confidence(ident.confidence));
    out["file_extension"] = optional_text(ident.file_extension);
    out["warnings"] = std::move(warnings);
    out["archive"] = ident.archive ? format_info_json(*ident.archive) : Json();
    out["zip_container"] = ident.zip_container;
    out["encrypted"] = ident.encrypted ? Json(*ident.encrypted) : Json();
    out["guide"] = ident.guide ? guide_json(*ident.guide) : Json();
    out["text_encoding"] = ident.text_encoding ? json_str(*ident.text_encoding) : Json();
    out["evidence"] = optional_text(ident.evidence);
    out["reference"] = ident.reference ? json_str(*ident.reference) : Json();
    return out;
}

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

void json_field_password_mode(Json& obj, const std::optional<PasswordMode>& mode) {
    obj["password_mode"] = mode ? json_str(password_mode_name(*mode)) : Json();
}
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
    out.erase("locked");
    out.erase("ignored");
    return out;
}

} // namespace kesra::cli
