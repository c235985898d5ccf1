// Why an archive was refused or stopped: the payload of the archive-safety errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesra {

struct Identification; // the answer to "What is this file?", from the identify module

enum class IssueReason : std::uint8_t {
    case_collision,
    duplicate,
    path_traversal,
    reserved_name,
    link,
    special_file,
    ratio,
    size_limit,
    size_mismatch,
    memory,
    external_check,
    trailing_data,
    method,
    multi_volume,
    feature,
    no_content,
    unrecognized,
    truncated,
    damaged,
    other,
};
inline constexpr std::size_t kIssueReasonCount = 20;

std::string_view issue_reason_name(IssueReason reason);
std::optional<IssueReason> issue_reason_from_name(std::string_view name);

struct ArchiveIssue {
    IssueReason reason = IssueReason::other;
    std::optional<std::string> entry;
    std::string message;
    std::shared_ptr<const Identification> identified;
};

} // namespace kesra
