// The one error record the desktop program hands its front end: a code, a message and, for archive
// and PDF refusals, the reason and the entry concerned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kesra/archive_issue.hpp"
#include "kesra/error.hpp"
#include "kesra/pdf_issue.hpp"

namespace kesra::app {

struct ErrorDto {
    std::string code;
    std::string message;
    std::optional<IssueReason> reason{};
    std::optional<std::string> entry{};
    std::optional<PdfIssueReason> pdf_reason{};
    // A restore refused over a ledger that holds records: the count, or null when it cannot be
    // counted. Present only on that refusal.
    std::optional<std::optional<std::uint64_t>> records{};

    bool operator==(const ErrorDto&) const = default;
};

// The desktop program's own error codes beside ErrorCode's: a portable copy that is not set up or
// not unlocked, and the refusals of the updater.
enum class DesktopCode : std::uint8_t {
    portable_setup,
    portable_locked,
    update_busy,
    update_disk,
    update_launch,
    update_network,
    update_stale,
    update_unsupported,
    update_unverified,
};
// "PORTABLE_SETUP", "PORTABLE_LOCKED", "UPDATE_BUSY", ...
std::string_view desktop_code_name(DesktopCode code);
ErrorDto error_dto_desktop(DesktopCode code, std::string message = {});

// The code's name and the English message; the reason and entry for the three archive errors,
// the PDF reason for PDF_REFUSED, the record count of a restore refused over a ledger.
ErrorDto error_dto_from_core(CoreError error);

// {"code", "message"}, then "reason", "entry", "pdf_reason" and "records" only when set, in this
// order: the one writer of the record.
nlohmann::ordered_json error_dto_json(const ErrorDto& dto);

// The record of a failed command: error_dto_json with its keys in byte order.
nlohmann::json error_dto_to_value(const ErrorDto& dto);

} // namespace kesra::app
