// The fixed JSON forms of the values that kesra-zip-cli prints: ledger records, the status
// summary, purge reports, identifications with their catalogue rows, strength estimates and the
// administrator policy. Conversions only: they read the values and never change them. Every key
// of a form is always present; absent optionals are null. The forms of the core's values are the
// wire module's, here with their keys sorted and with paths that are not UTF-8 refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/identification.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_record.hpp"
#include "kesra/ledger_status.hpp"
#include "kesra/password.hpp"
#include "kesra/policy.hpp"
#include "kesra/purge.hpp"
#include "kesra/result.hpp"
#include "kesra/tools.hpp"
#include "kesra/wire.hpp"
#include "output/json.hpp"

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

Result<Json> status_json(const KesraStatus& summary);
Result<Json> purge_result_json(const PurgeReport& report);

// A row of the external-tool registry; a catalogue row's tools are resolved through it.
Json tool_info_json(const ToolInfo& tool);
Json format_info_json(const FormatInfo& row);

Json guide_json(const Guide& guide);
Json identification_json(const Identification& ident);

// The core's job reports, or the path failure.
Result<Json> compress_report_json(const CompressReport& report);
Result<Json> pdf_report_json(const PdfReport& report);
Result<Json> extract_report_json(const ExtractReport& report);

// A password-strength estimate and the crack time of one guessing rate.
Json strength_json(const CrackTime& strength);
Json crack_time_json(const CrackEstimate& time);

// The members of a policy form that may be unset; each is null when the policy leaves it so.
// The grace is signed because an organisation file may carry any integer there.
void json_field_password_mode(Json& obj, const std::optional<PasswordMode>& mode);
void json_field_min_password_length(Json& obj, const std::optional<std::uint64_t>& length);
void json_field_grace_secs(Json& obj, const std::optional<std::int64_t>& secs);

// The administrator policy form: the machine policy's rules without its "locked" and "ignored"
// lists, which the commands that want them add themselves.
Json policy_json(const MachinePolicy& policy);

} // namespace kesra::cli
