// The fixed JSON forms of the values that kesra-zip-cli prints: ledger records, the status
// summary, purge reports, identifications with their catalogue rows, strength estimates and the
// administrator policy. Conversions only: they read the values and never change them. Every key
// of a form is always present; absent optionals are null.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/identification.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/result.hpp"
#include "output/json.hpp"
#include "output/status_types.hpp"

namespace kesra::cli {

// "path contains invalid UTF-8 characters", the failure of every form that holds a path.
CoreError error_path_not_utf8();

// A path as its text; a path that is not valid UTF-8 cannot be written.
Result<Json> json_path(const std::filesystem::path& path);
Json json_str(std::string_view text);

template <class Range> Json json_string_array(const Range& texts) {
    Json out = Json::array();
    for (const auto& t : texts)
        out.push_back(json_str(t));
    return out;
}

// A double, or null when it is NaN or infinite.
Json json_float(double value);

// Enumeration names.
std::string_view json_lock_method(LockMethod method);
std::string_view json_install_mode(bool portable); // "portable" / "installed"
std::string_view json_confidence(Confidence confidence);
std::string_view json_file_category(FileKind kind);
std::string_view json_archive_format(ArchiveFormat format);
std::string_view json_external_tool(ToolId tool);

// Record objects of ledger records, in list order.
Json record_object(const LedgerRecord& record);
Json record_json(std::span<const LedgerRecord> records);

Result<Json> status_json(const StatusSummary& summary, const std::filesystem::path& data_dir);
Result<Json> purge_result_json(const PurgeReport& report);

// One row of the external-tool registry as the forms need it. The format catalogue names its
// tools by id; the caller resolves them through the registry with a ToolInfoLookup.
struct ToolInfoView {
    ToolId id = ToolId::seven_zip;
    std::string_view name;
    std::string_view url;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> min_version; // major, minor
    std::vector<std::string_view> companions;
    std::string_view exe;
    std::vector<std::string_view> names;
    bool available = false;
};
using ToolInfoLookup = std::function<ToolInfoView(ToolId)>;

Json tool_info_json(const ToolInfoView& tool);
Json format_info_json(const FormatInfo& row, const ToolInfoLookup& tools);

Json localized_text_json(const Text& text);
Json guide_json(const Guide& guide);
Json identification_json(const Identification& ident, const ToolInfoLookup& tools);

// Strength estimates and crack times: any type with the fields bits, gpu1, gpu100, weak and
// log10_seconds, amount, unit (an enumeration in the order of kCrackUnitNames).
inline constexpr std::string_view kCrackUnitNames[] = {"instant", "seconds", "minutes",    "hours",
                                                       "days",    "years",   "many_years", "impossible"};

template <class CrackTime> Json crack_time_json(const CrackTime& t) {
    const auto unit = static_cast<std::size_t>(t.unit);
    Json out = Json::object();
    out["log10_seconds"] = json_float(static_cast<double>(t.log10_seconds));
    out["unit"] = unit < std::size(kCrackUnitNames) ? Json(kCrackUnitNames[unit]) : Json();
    out["amount"] = static_cast<std::uint64_t>(t.amount);
    return out;
}

template <class Strength> Json strength_json(const Strength& s) {
    Json out = Json::object();
    out["bits"] = json_float(static_cast<double>(s.bits));
    out["gpu1"] = crack_time_json(s.gpu1);
    out["gpu100"] = crack_time_json(s.gpu100);
    out["weak"] = static_cast<bool>(s.weak);
    return out;
}

// The administrator policy: any type with the MachinePolicy fields that the form lists.
inline constexpr std::string_view kPasswordModeNames[] = {"random", "manual", "fixed", "none"};

std::string json_text_of(std::string_view text);
std::string json_text_of(const std::string& text);
std::string json_text_of(const std::filesystem::path& path); // invalid UTF-8 shown as U+FFFD

template <class Mode> void json_field_password_mode(Json& obj, const std::optional<Mode>& mode) {
    const auto i = mode ? static_cast<std::size_t>(*mode) : std::size(kPasswordModeNames);
    obj["password_mode"] = i < std::size(kPasswordModeNames) ? Json(kPasswordModeNames[i]) : Json();
}
template <class N> void json_field_min_password_length(Json& obj, const std::optional<N>& length) {
    obj["min_password_length"] = length ? Json(static_cast<std::uint64_t>(*length)) : Json();
}
template <class N> void json_field_grace_secs(Json& obj, const std::optional<N>& secs) {
    obj["ledger_lock_max_grace_secs"] = secs ? Json(static_cast<std::int64_t>(*secs)) : Json();
}
template <class T> void json_field_opt_string(Json& obj, std::string_view key, const std::optional<T>& text) {
    obj[std::string(key)] = text ? Json(json_text_of(*text)) : Json();
}

template <class Policy> Json policy_json(const Policy& p) {
    Json out = Json::object();
    out["disallow_no_password"] = static_cast<bool>(p.disallow_no_password);
    json_field_password_mode(out, p.password_mode);
    json_field_min_password_length(out, p.min_password_length);
    out["always_verify"] = static_cast<bool>(p.always_verify);
    out["disable_purge"] = static_cast<bool>(p.disable_purge);
    out["disable_external_tools"] = static_cast<bool>(p.disable_external_tools);
    out["disable_ledger_unlock"] = static_cast<bool>(p.disable_ledger_unlock);
    out["hide_support_links"] = static_cast<bool>(p.hide_support_links);
    out["hide_from_capture"] = static_cast<bool>(p.hide_from_capture);
    out["disable_update_check"] = static_cast<bool>(p.disable_update_check);
    json_field_opt_string(out, "backup_folder", p.backup_folder);
    out["require_ledger_lock"] = static_cast<bool>(p.require_ledger_lock);
    json_field_grace_secs(out, p.ledger_lock_max_grace_secs);
    return out;
}

} // namespace kesra::cli
