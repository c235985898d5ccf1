/*
 * Converts issue reasons to their wire names and back through one constant table.
 */
#include "kesra/archive_issue.hpp"

#include <array>

#include "util/enum_names.hpp"

namespace kesra {
namespace {

// Entries follow the order of IssueReason, since issue_reason_name uses its value as the index.
constexpr std::array<std::string_view, kIssueReasonCount> kNames{
    "case_collision", "duplicate",    "path_traversal", "reserved_name", "link",
    "special_file",   "ratio",        "size_limit",     "size_mismatch", "memory",
    "external_check", "trailing_data", "method",        "multi_volume",  "feature",
    "no_content",     "unrecognized", "truncated",      "damaged",       "other",
};

} // namespace

// Unchecked index: the reason must be a declared enumerator below kIssueReasonCount.
std::string_view issue_reason_name(IssueReason reason) { return kNames[static_cast<std::size_t>(reason)]; }

std::optional<IssueReason> issue_reason_from_name(std::string_view name) {
    return detail::enum_from_name<IssueReason>(kNames, name);
}

} // namespace kesra
