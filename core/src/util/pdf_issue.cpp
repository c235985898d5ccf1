/*
 * Names the reasons for a PDF issue. The enum value is used directly as the index, so kNames must
 * keep the order of PdfIssueReason.
 */
#include "kesra/pdf_issue.hpp"

#include <array>


namespace kesra {
namespace {

constexpr std::array<std::string_view, kPdfIssueReasonCount> kNames{
    "not_pdf",       "corrupt",       "already_encrypted",       "signed",
    "too_large",     "too_many_objects", "not_encrypted",        "unsupported_encryption",
    "needs_owner_password", "nothing_to_do", "pdfa_needs_confirmation", "xfa_needs_confirmation",
};

} // namespace

std::string_view pdf_issue_reason_name(PdfIssueReason reason) { return kNames[static_cast<std::size_t>(reason)]; }

} // namespace kesra
