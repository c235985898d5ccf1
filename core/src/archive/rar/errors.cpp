/*
 * Maps each kind of reader error to one error of the core, with the reader's text worked into the
 * message where it helps. `damaged` and `unsupported_feature` go through the same switch, so class
 * and wording are decided in one place.
 */
#include "archive/rar/errors.hpp"

#include <utility>

namespace kesra::rar {
namespace {

ArchiveIssue issue(IssueReason reason, std::string message) {
    return ArchiveIssue{reason, std::nullopt, std::move(message), nullptr};
}

} // namespace

CoreError rar_error_to_core(const ReaderError& e, bool password_given) {
    switch (e.kind) {
    case ErrorKind::io:
        // An error number of 0 would read as success, so a failure without one is reported as EIO.
        return CoreError::io_errno(e.sys_errno != 0 ? e.sys_errno : EIO);
    case ErrorKind::method:
        return CoreError::unsupported_archive(issue(IssueReason::method, "unsupported RAR feature: " + e.text));
    case ErrorKind::feature:
        return CoreError::unsupported_archive(issue(IssueReason::feature, "unsupported RAR feature: " + e.text));
    case ErrorKind::memory:
        return CoreError::unsafe_archive(issue(IssueReason::memory, "RAR archive asks for too much memory: " + e.text));
    case ErrorKind::volume:
        return CoreError::unsupported_archive(issue(
            IssueReason::multi_volume, "this RAR archive continues in other parts; split archives are not supported"));
    case ErrorKind::password:
        return password_given ? CoreError::wrong_password() : CoreError::no_password_candidate();
    case ErrorKind::link:
        return CoreError::unsafe_archive(issue(IssueReason::link, e.text));
    // Shares the return below the switch. With no default label, compilers can warn when a new
    // kind is not handled.
    case ErrorKind::damaged:
        break;
    }
    return CoreError::corrupt_archive(issue(IssueReason::damaged, e.text));
}

CoreError damaged(std::string text) {
    return rar_error_to_core(ReaderError{ErrorKind::damaged, std::move(text), 0}, false);
}

CoreError unsupported_feature(std::string text) {
    return rar_error_to_core(ReaderError{ErrorKind::feature, std::move(text), 0}, false);
}

} // namespace kesra::rar
