// Why a PDF was refused: the payload of PDF_REFUSED.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesra {

// Describes a refused PDF as a reason code to branch on plus a message text.
enum class PdfIssueReason : std::uint8_t {
    not_pdf,
    corrupt,
    already_encrypted,
    signed_,
    too_large,
    too_many_objects,
    not_encrypted,
    unsupported_encryption,
    needs_owner_password,
    nothing_to_do,
    pdfa_needs_confirmation,
    xfa_needs_confirmation,
};
// Kept by hand: the enumerators run from 0 to 11, so adding one means raising this too.
inline constexpr std::size_t kPdfIssueReasonCount = 12;

std::string_view pdf_issue_reason_name(PdfIssueReason reason);

struct PdfIssue {
    // Without this initialiser, PdfIssue{} would hold value 0, which is not_pdf.
    PdfIssueReason reason = PdfIssueReason::corrupt;
    std::string message;
};

} // namespace kesra
