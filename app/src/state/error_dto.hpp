// The one error record the desktop program hands its front end: a code, a message and, for archive
// and PDF refusals, the reason and the entry concerned.
#pragma once

#include <optional>
#include <string>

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

    bool operator==(const ErrorDto&) const = default;
};

// The code's name and the English message; the reason and entry for the three archive errors,
// the PDF reason for PDF_REFUSED.
ErrorDto error_dto_from_core(CoreError error);

// {"code", "message"} with "reason", "entry" and "pdf_reason" only when set; keys in byte order.
nlohmann::json error_dto_to_value(ErrorDto dto);

} // namespace kesra::app
