/*
 * Helps to explain why a file could not be opened as an archive. One function looks for the ZIP
 * end record's signature near the end of a file; another takes an "unrecognized" error and, with
 * the caller's identifier, adds what the file really is. The generic error made by
 * archive_kind_text has the reason and the empty identification that explain_unsupported_archive
 * looks for.
 */
#include "kesra/archive_kind.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kesra {
namespace {

// The longest end record with the longest comment: 22 + 65,535 bytes, and one more.
constexpr std::uint64_t kEocdWindow = 65558;

// The kind of an identified archive or compressed file that no row of the format catalogue names.
std::optional<ArchiveKind> unread_kind(const Identification& found) {
    if (found.archive)
        return std::nullopt;
    if (found.kind == FileKind::archive)
        return ArchiveKind::archive;
    if (found.kind == FileKind::compressed)
        return ArchiveKind::compressed;
    return std::nullopt;
}

} // namespace

// True means only that the four signature bytes occur in the tail; the record itself is not
// parsed. The call leaves the descriptor's offset at the end of the file, so a caller that reads
// sequentially must seek again.
Result<bool> zip_tail_has_eocd(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return CoreError::io_errno(errno);
    const auto length = static_cast<std::uint64_t>(end);
    // A file of 100,000 bytes is read from offset 34,442; one shorter than the window is read
    // whole.
    const std::uint64_t start = length > kEocdWindow ? length - kEocdWindow : 0;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(length - start));
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        // The file can shrink after its length was taken; only the `got` bytes really read are
        // searched below.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    static constexpr std::uint8_t kSig[] = {0x50, 0x4B, 0x05, 0x06};
    return got >= 4 && std::search(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(got), std::begin(kSig),
                                   std::end(kSig)) != tail.begin() + static_cast<std::ptrdiff_t>(got);
}

CoreError archive_kind_text() {
    return CoreError::unsupported_archive(
        ArchiveIssue{IssueReason::unrecognized, std::nullopt, "no archive structure found", nullptr});
}

CoreError explain_unsupported_archive(CoreError error, const std::filesystem::path& archive,
                                      const FileIdentifier& identify) {
    const ArchiveIssue* issue = error.archive_issue();
    // Errors of another kind, and those already identified, pass through unchanged, so calling
    // this twice adds nothing the second time.
    if (error.code() != ErrorCode::UnsupportedArchive || !issue || issue->reason != IssueReason::unrecognized ||
        issue->identified || !identify)
        return error;
    auto found = identify(archive);
    // A failed identification must not hide the original error.
    if (!found.ok())
        return error;
    // This case changes the error code to unsupported format; anything else identified keeps the
    // unsupported archive code and gets the name appended to its message.
    if (const auto kind = unread_kind(*found)) {
        ArchiveIssue named{IssueReason::unrecognized, std::nullopt,
                           fmt::format("{} ({})", found->name, archive_kind_label(*kind)), nullptr};
        // `found` is moved from here, so the message that uses its name has to be built first.
        named.identified = std::make_shared<const Identification>(std::move(found).value());
        return CoreError::unsupported_format(std::move(named));
    }
    // A copy, because `issue` points into `error`.
    ArchiveIssue completed = *issue;
    completed.message = fmt::format("{} (identified as {})", issue->message, found->name);
    completed.identified = std::make_shared<const Identification>(std::move(found).value());
    return CoreError::unsupported_archive(std::move(completed));
}

bool tool_supports_format(const ToolRecord* record, ArchiveFormat format) {
    if (!record)
        return false;
    const FormatInfo& row = format_info(static_cast<unsigned>(format));
    return std::find(row.tools.begin(), row.tools.end(), record->id) != row.tools.end();
}

} // namespace kesra
