/*
 * Builds the program's errors and turns them into names, exit statuses and text. A CoreError pairs
 * a code with a payload; the factory functions fix which payload type goes with which code, and
 * message() relies on that pairing when it reads the payload back without checking. debug_string()
 * goes by the payload's type instead. Names and exit statuses come from one constant table indexed
 * by the code's value, and the functions at the end print a broken assumption to stderr and abort.
 */
#include "kesra/error.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "kesra/result.hpp"
#include "kesra/utf8.hpp"

namespace kesra {
namespace {

// What is fixed for one code: variant is the name debug_string() prints, name is the one
// from_name() looks up, and exit_status is the number from_exit_status() maps back.
struct CodeRow {
    std::string_view variant;
    std::string_view name;
    std::uint8_t exit_status;
};

// In code order. Exit statuses do not follow it (CORRUPT_ARCHIVE, PDF_REFUSED).
constexpr std::array<CodeRow, ErrorCode::kCount> kCodes{{
    {"InvalidArgument", "INVALID_ARGUMENT", 2},
    {"TooManyEntries", "TOO_MANY_ENTRIES", 29},
    {"PartialFailure", "PARTIAL_FAILURE", 3},
    {"PurgeSkipped", "PURGE_SKIPPED", 4},
    {"InputNotFound", "INPUT_NOT_FOUND", 10},
    {"OutputExists", "OUTPUT_EXISTS", 11},
    {"InsufficientSpace", "INSUFFICIENT_SPACE", 12},
    {"Io", "IO_ERROR", 13},
    {"NoPasswordCandidate", "NO_PASSWORD", 20},
    {"WrongPassword", "WRONG_PASSWORD", 21},
    {"AuthenticationFailed", "AUTH_FAILED", 22},
    {"UnsafeArchive", "UNSAFE_ARCHIVE", 23},
    {"UnsupportedArchive", "UNSUPPORTED_ARCHIVE", 24},
    {"UnsupportedFormat", "UNSUPPORTED_FORMAT", 26},
    {"ExternalTool", "EXTERNAL_TOOL_FAILED", 27},
    {"ExternalToolChanged", "EXTERNAL_TOOL_CHANGED", 28},
    {"CorruptArchive", "CORRUPT_ARCHIVE", 25},
    {"Db", "DB_ERROR", 30},
    {"KeyMissing", "KEY_MISSING", 31},
    {"KeyStore", "KEYSTORE_ERROR", 32},
    {"UnlockFailed", "UNLOCK_FAILED", 33},
    {"LedgerLocked", "LEDGER_LOCKED", 34},
    {"Backup", "BACKUP_ERROR", 40},
    {"PolicyDenied", "POLICY_DENIED", 42},
    {"PdfRefused", "PDF_REFUSED", 60},
    {"Cancelled", "CANCELLED", 50},
    {"Internal", "INTERNAL", 70},
}};

// The code's value is the index, with no range check, so a row out of place would give a code
// another's name and status.
const CodeRow& row(ErrorCode c) { return kCodes[c.value()]; }

// Sorts an errno into the coarse kinds callers can branch on. Nothing is lost in the default case,
// because from_errno stores the number itself beside the kind.
IoError::Kind kind_of_errno(int err) {
    switch (err) {
    case ENOENT:
    // A path that runs through something other than a folder cannot name an existing file, so it
    // counts as not found.
    case ENOTDIR:
        return IoError::Kind::NotFound;
    case EACCES:
    case EPERM:
        return IoError::Kind::PermissionDenied;
    case EEXIST:
        return IoError::Kind::AlreadyExists;
    case EINVAL:
        return IoError::Kind::InvalidInput;
    case EINTR:
        return IoError::Kind::Interrupted;
    case ENOSPC:
    // A used-up quota stops a write just as a full disk does.
    case EDQUOT:
        return IoError::Kind::NoSpace;
    case ENOSYS:
    case EOPNOTSUPP:
        return IoError::Kind::Unsupported;
    default:
        return IoError::Kind::Other;
    }
}

} // namespace

std::string_view ErrorCode::name() const { return row(*this).name; }
std::uint8_t ErrorCode::exit_status() const { return row(*this).exit_status; }
std::string_view ErrorCode::variant_name() const { return row(*this).variant; }

// Reverses exit_status(). The statuses in the table are all different, so the first match is the
// only one: 25 gives CorruptArchive although it is not the 25th row. A status outside the table,
// such as 0 or 1, gives Internal.
ErrorCode ErrorCode::from_exit_status(int status) {
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i].exit_status == status)
            return ErrorCode(static_cast<Value>(i));
    return Internal;
}

// Matches the upper-case name exactly, case included; the variant name is not accepted, so
// "IO_ERROR" gives Io while "Io" gives nothing.
std::optional<ErrorCode> ErrorCode::from_name(std::string_view name) {
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i].name == name)
            return ErrorCode(static_cast<Value>(i));
    return std::nullopt;
}

IoError IoError::from_errno(int err) { return IoError{kind_of_errno(err), err, {}}; }
// Reads errno at the moment of the call, so it has to come before any other call that could change
// errno.
IoError IoError::from_errno() { return from_errno(errno); }
// The 0 marks an error that did not come from the system; text() then returns the message given
// here instead of a system description.
IoError IoError::other(Kind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

std::string IoError::text() const {
    if (os_error == 0)
        return detail;
    char buf[256];
    // This form of strerror_r returns the text and may leave buf untouched, so the returned
    // pointer is what gets printed, never buf. On Linux, errno 2 reads "No such file or directory
    // (os error 2)" in the C locale.
    const char* desc = strerror_r(os_error, buf, sizeof buf);
    return fmt::format("{} (os error {})", desc, os_error);
}

// Each factory is the place where a code meets its payload type. message() dereferences what it
// expects for a code, so a factory that changes its payload needs the matching case there changed
// too.
CoreError CoreError::invalid_argument(std::string t) { return {ErrorCode::InvalidArgument, std::move(t)}; }
// With exact false the count is a lower bound, and message() puts "more than" before it.
CoreError CoreError::too_many_entries(std::uint64_t count, bool exact) {
    return {ErrorCode::TooManyEntries, Count64{count, exact}};
}
CoreError CoreError::partial_failure(std::uint64_t failed, std::uint64_t total) {
    return {ErrorCode::PartialFailure, FailedOfTotal{failed, total}};
}
// The number goes in bare, not in a struct. kept() recognises it by type alone, so another code
// carrying a bare 64-bit count would be reported as kept originals too.
CoreError CoreError::purge_skipped(std::uint64_t kept) { return {ErrorCode::PurgeSkipped, kept}; }
CoreError CoreError::input_not_found(std::filesystem::path p) { return {ErrorCode::InputNotFound, std::move(p)}; }
CoreError CoreError::output_exists(std::filesystem::path p) { return {ErrorCode::OutputExists, std::move(p)}; }
CoreError CoreError::insufficient_space(std::uint64_t needed, std::uint64_t available) {
    return {ErrorCode::InsufficientSpace, Space{needed, available}};
}
CoreError CoreError::io(IoError err) { return {ErrorCode::Io, std::move(err)}; }
CoreError CoreError::io_errno(int err) { return io(IoError::from_errno(err)); }
CoreError CoreError::no_password_candidate() { return {ErrorCode::NoPasswordCandidate, {}}; }
CoreError CoreError::wrong_password() { return {ErrorCode::WrongPassword, {}}; }
CoreError CoreError::authentication_failed() { return {ErrorCode::AuthenticationFailed, {}}; }
CoreError CoreError::unsafe_archive(ArchiveIssue i) { return {ErrorCode::UnsafeArchive, std::move(i)}; }
CoreError CoreError::unsupported_archive(ArchiveIssue i) { return {ErrorCode::UnsupportedArchive, std::move(i)}; }
// Two payloads share this code: a known format, or an issue with its own message. message() looks
// for the issue first, and format() answers unknown when there is only an issue.
CoreError CoreError::unsupported_format(ArchiveFormat f) { return {ErrorCode::UnsupportedFormat, f}; }
CoreError CoreError::unsupported_format(ArchiveIssue i) { return {ErrorCode::UnsupportedFormat, std::move(i)}; }
CoreError CoreError::external_tool(std::string t) { return {ErrorCode::ExternalTool, std::move(t)}; }
CoreError CoreError::external_tool_changed(std::string tool, ArchiveFormat format) {
    return {ErrorCode::ExternalToolChanged, ToolChanged{std::move(tool), format}};
}
CoreError CoreError::corrupt_archive(ArchiveIssue i) { return {ErrorCode::CorruptArchive, std::move(i)}; }
CoreError CoreError::db(std::string t) { return {ErrorCode::Db, std::move(t)}; }
CoreError CoreError::key_missing() { return {ErrorCode::KeyMissing, {}}; }
CoreError CoreError::key_store(std::string t) { return {ErrorCode::KeyStore, std::move(t)}; }
CoreError CoreError::unlock_failed() { return {ErrorCode::UnlockFailed, {}}; }
// Carries no text, so message() uses its standard sentence; the overload below replaces that
// sentence entirely.
CoreError CoreError::ledger_locked() { return {ErrorCode::LedgerLocked, {}}; }
CoreError CoreError::ledger_locked(std::string t) {
    return {ErrorCode::LedgerLocked, std::move(t)};
}
CoreError CoreError::backup(std::string t) { return {ErrorCode::Backup, std::move(t)}; }
// Shares the Backup code with the plain text form but carries a struct, which message() has to
// test for first. An empty optional means the ledger could not be opened to count its records.
CoreError CoreError::ledger_in_place(std::optional<std::uint64_t> records) {
    return {ErrorCode::Backup, LedgerInPlace{records}};
}
// Only the pointer is kept, so the policy name must outlive the error, as a string literal does.
CoreError CoreError::policy_denied(const char* policy) { return {ErrorCode::PolicyDenied, Policy{policy}}; }
CoreError CoreError::pdf_refused(PdfIssue i) { return {ErrorCode::PdfRefused, std::move(i)}; }
CoreError CoreError::cancelled() { return {ErrorCode::Cancelled, {}}; }
CoreError CoreError::internal(std::string t) { return {ErrorCode::Internal, std::move(t)}; }

// Null for an error whose payload is not an IoError; the other payload accessors here also go by
// type and not by code.
const IoError* CoreError::cause() const { return std::get_if<IoError>(&payload_); }

const char* CoreError::policy() const {
    const auto* p = std::get_if<Policy>(&payload_);
    return p ? p->name : nullptr;
}

std::optional<ArchiveFormat> CoreError::format() const {
    if (const auto* f = std::get_if<ArchiveFormat>(&payload_))
        return *f;
    if (const auto* t = std::get_if<ToolChanged>(&payload_))
        return t->format;
    // Reached when the payload is an archive issue, which holds no format of its own to return.
    // Answering unknown keeps the optional filled for this code.
    if (code_ == ErrorCode::UnsupportedFormat)
        return ArchiveFormat::unknown;
    return std::nullopt;
}

std::optional<std::uint64_t> CoreError::kept() const {
    const auto* k = std::get_if<std::uint64_t>(&payload_);
    return k ? std::optional(*k) : std::nullopt;
}

// Gives the sentence for people. The text and issue pointers are fetched up front and may be null;
// each case uses only the one its factory filled in.
std::string CoreError::message() const {
    const std::string* t = text();
    const ArchiveIssue* issue = archive_issue();
    switch (code_.value()) {
    case ErrorCode::InvalidArgument:
        return "invalid argument: " + *t;
    case ErrorCode::TooManyEntries: {
        // A count of 10000 that is not exact reads "the archive has more than 10000 entries;
        // confirm to extract them all".
        const auto& e = *entries();
        return fmt::format("the archive has {}{} entries; confirm to extract them all", e.exact ? "" : "more than ",
                           e.count);
    }
    case ErrorCode::PartialFailure:
        return fmt::format("{} of {} items failed", failures()->failed, failures()->total);
    case ErrorCode::PurgeSkipped:
        return fmt::format("the archive was created, but {} original(s) were kept", *kept());
    case ErrorCode::InputNotFound:
        // A path is raw bytes that need not be valid UTF-8, so it is converted before it joins the
        // message.
        return "input not found: " + utf8_lossy(path()->native());
    case ErrorCode::OutputExists:
        return "output already exists: " + utf8_lossy(path()->native());
    case ErrorCode::InsufficientSpace:
        return fmt::format("insufficient disk space: need {} bytes, {} available", space()->needed,
                           space()->available);
    case ErrorCode::Io:
        return "I/O error: " + cause()->text();
    case ErrorCode::NoPasswordCandidate:
        return "no password candidate found for this archive";
    case ErrorCode::WrongPassword:
        return "wrong password";
    case ErrorCode::AuthenticationFailed:
        return "encrypted data could not be authenticated (wrong password or corrupted data)";
    case ErrorCode::UnsafeArchive:
        return "unsafe archive: " + issue->message;
    case ErrorCode::UnsupportedArchive:
        return "unsupported archive: " + issue->message;
    case ErrorCode::UnsupportedFormat: {
        // This test must come first: with an issue, format() would only say unknown and the
        // issue's message would be lost.
        if (issue)
            return "unsupported format: " + issue->message;
        const FormatInfo& info = format_info(*format());
        return fmt::format("unsupported format: {} ({})", info.name, archive_kind_label(info.kind));
    }
    case ErrorCode::ExternalTool:
        return "external tool failed: " + *t;
    case ErrorCode::ExternalToolChanged:
        return "external tool changed since it was enabled: " + tool_changed()->tool;
    case ErrorCode::CorruptArchive:
        return "the archive is damaged: " + issue->message;
    case ErrorCode::Db:
        return "database error: " + *t;
    case ErrorCode::KeyMissing:
        return "the kesra key is missing or does not match the database";
    case ErrorCode::KeyStore:
        return "keystore error: " + *t;
    case ErrorCode::UnlockFailed:
        return "could not unlock the portable kesra (wrong passphrase or damaged key file)";
    case ErrorCode::LedgerLocked:
        // t is null for the form without text, so it is tested here, unlike in the cases that
        // always carry one.
        return t ? *t : std::string("the ledger is locked: confirm it is you first");
    case ErrorCode::Backup:
        // With this payload t is null, so the case has to return before the last line, which
        // dereferences t.
        if (const auto* in_place = ledger_in_place()) {
            if (!in_place->records)
                return "backup error: the ledger on this device cannot be opened to see what it holds; restoring "
                       "replaces it and keeps it as a .bak copy";
            return fmt::format("backup error: the ledger on this device holds {} {}; restoring replaces it and keeps "
                               "it as a .bak copy",
                               *in_place->records, *in_place->records == 1 ? "record" : "records");
        }
        return "backup error: " + *t;
    case ErrorCode::PolicyDenied:
        return fmt::format("an administrator policy does not allow this ({})", policy());
    case ErrorCode::PdfRefused:
        return "PDF not handled: " + pdf_issue()->message;
    case ErrorCode::Cancelled:
        return "cancelled";
    case ErrorCode::Internal:
        return "internal error: " + *t;
    }
    // The cases above cover the whole table; this line answers a value outside it, and keeps the
    // function from ending without a return.
    return "internal error";
}

// Gives the form for logs and diagnostics: the variant name, then the payload as its type
// dictates. wrong_password() gives "WrongPassword" and partial_failure(2, 5) gives "PartialFailure
// { failed: 2, total: 5 }". A payload type that no overload accepts stops the build. The {:?}
// fields are quoted and escaped, so a line break in a path or message cannot split the output.
std::string CoreError::debug_string() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return fmt::format("({:?})", s); }
        std::string operator()(const Count64& c) const {
            return fmt::format(" {{ count: {}, exact: {} }}", c.count, c.exact);
        }
        std::string operator()(const FailedOfTotal& f) const {
            return fmt::format(" {{ failed: {}, total: {} }}", f.failed, f.total);
        }
        std::string operator()(std::uint64_t kept) const { return fmt::format(" {{ kept: {} }}", kept); }
        std::string operator()(const std::filesystem::path& p) const {
            return fmt::format("({:?})", utf8_lossy(p.native()));
        }
        std::string operator()(const Space& s) const {
            return fmt::format(" {{ needed: {}, available: {} }}", s.needed, s.available);
        }
        std::string operator()(const IoError& e) const {
            return fmt::format("(IoError {{ kind: {}, os_error: {}, text: {:?} }})", static_cast<int>(e.kind),
                               e.os_error, e.text());
        }
        std::string operator()(const ArchiveIssue& i) const {
            // An issue without an entry prints as an empty quoted string, the same as an entry
            // whose name is empty.
            return fmt::format("(ArchiveIssue {{ reason: {}, entry: {:?}, message: {:?}, identified: {} }})",
                               issue_reason_name(i.reason), i.entry.value_or(""), i.message,
                               i.identified ? "yes" : "none");
        }
        std::string operator()(ArchiveFormat f) const { return fmt::format("({})", archive_format_name(f)); }
        std::string operator()(const ToolChanged& t) const {
            return fmt::format(" {{ tool: {:?}, format: {} }}", t.tool, archive_format_name(t.format));
        }
        std::string operator()(const Policy& p) const { return fmt::format(" {{ policy: {:?} }}", p.name); }
        std::string operator()(const LedgerInPlace& l) const {
            // Braces are doubled only where fmt reads the string; the plain string on the right
            // has single ones for the same output.
            return l.records ? fmt::format(" {{ records: {} }}", *l.records) : std::string(" { records: unknown }");
        }
        std::string operator()(const PdfIssue& i) const {
            return fmt::format("(PdfIssue {{ reason: {}, message: {:?} }})", pdf_issue_reason_name(i.reason),
                               i.message);
        }
    };
    return std::string(code_.variant_name()) + std::visit(Visitor{}, payload_);
}

namespace invariant {

// Prints where and why, then aborts, so it does not return to the code whose condition failed. The
// length is passed with %.*s because a string_view need not end in a null byte.
void broken(const char* condition, const char* file, int line, std::string_view why) noexcept {
    std::fprintf(stderr, "invariant broken at %s:%d: %s (%.*s)\n", file, line, condition,
                 static_cast<int>(why.size()), why.data());
    std::abort();
}

void value_of_error(const CoreError& e) noexcept {
    // Formatting may throw (out of memory); then the code alone has to do.
    try {
        // The text is built before anything is printed, so a throw here leaves no half-written
        // line behind.
        const std::string text = e.debug_string();
        std::fprintf(stderr, "value() of a Result that holds an error: %s\n", text.c_str());
    } catch (...) {
        // The name is a view into the constant table and needs no memory, so this path works when
        // the allocation above failed. Without the catch, the exception would meet noexcept and
        // end the program with no message about the error.
        const std::string_view name = e.code().variant_name();
        std::fprintf(stderr, "value() of a Result that holds an error: %.*s\n", static_cast<int>(name.size()),
                     name.data());
    }
    std::abort();
}

} // namespace invariant

} // namespace kesra
