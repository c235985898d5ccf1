// CoreError: the one error value of the core library. Each variant is one ErrorCode with a code
// name, a fixed exit status of kesra-zip-cli and an English message. Both programs share these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kesra/archive_format.hpp"
#include "kesra/archive_issue.hpp"
#include "kesra/pdf_issue.hpp"

namespace kesra {

// The code of an error; the values are in the code order that every table follows.
class ErrorCode {
public:
    enum Value : std::uint8_t {
        InvalidArgument,
        TooManyEntries,
        PartialFailure,
        PurgeSkipped,
        InputNotFound,
        OutputExists,
        InsufficientSpace,
        Io,
        NoPasswordCandidate,
        WrongPassword,
        AuthenticationFailed,
        UnsafeArchive,
        UnsupportedArchive,
        UnsupportedFormat,
        ExternalTool,
        ExternalToolChanged,
        CorruptArchive,
        Db,
        KeyMissing,
        KeyStore,
        UnlockFailed,
        LedgerLocked,
        Backup,
        PolicyDenied,
        PdfRefused,
        Cancelled,
        Internal,
    };
    static constexpr std::size_t kCount = 27;

    constexpr ErrorCode(Value v) : v_(v) {}
    constexpr Value value() const { return v_; }
    constexpr bool operator==(const ErrorCode&) const = default;

    std::string_view name() const;     // "WRONG_PASSWORD"
    std::uint8_t exit_status() const;  // 21
    std::string_view variant_name() const; // "WrongPassword", for diagnostics

    // The code whose exit status this is; INTERNAL for any other status.
    static ErrorCode from_exit_status(int status);
    // The code of this exact name (case-sensitive), or nullopt.
    static std::optional<ErrorCode> from_name(std::string_view name);

private:
    Value v_;
};

// An I/O failure: its kind and, for operating-system errors, the system error number.
struct IoError {
    enum class Kind : std::uint8_t {
        NotFound,
        PermissionDenied,
        AlreadyExists,
        InvalidInput,
        InvalidData,
        UnexpectedEof,
        Interrupted,
        NoSpace,
        Unsupported,
        Other,
    };

    Kind kind = Kind::Other;
    int os_error = 0; // 0 when the error did not come from the system
    std::string detail; // the message of a non-system error

    static IoError from_errno(int err);
    static IoError from_errno(); // the current errno
    static IoError other(Kind kind, std::string message);

    // "No such file or directory (os error 2)" or the message.
    std::string text() const;
};

class CoreError {
public:
    struct Count64 {
        std::uint64_t count;
        bool exact;
    };
    struct FailedOfTotal {
        std::uint64_t failed;
        std::uint64_t total;
    };
    struct Space {
        std::uint64_t needed;
        std::uint64_t available;
    };
    struct ToolChanged {
        std::string tool;
        ArchiveFormat format;
    };
    struct Policy {
        const char* name; // a constant text chosen where the refusal happens
    };
    // A restore that would replace a ledger holding records: how many, or none when the ledger
    // there does not open with the stored key and cannot be counted.
    struct LedgerInPlace {
        std::optional<std::uint64_t> records;
    };
    using Payload =
        std::variant<std::monostate, std::string, Count64, FailedOfTotal, std::uint64_t, std::filesystem::path, Space,
                     IoError, ArchiveIssue, ArchiveFormat, ToolChanged, Policy, PdfIssue, LedgerInPlace>;

    static CoreError invalid_argument(std::string text);
    static CoreError too_many_entries(std::uint64_t count, bool exact);
    static CoreError partial_failure(std::uint64_t failed, std::uint64_t total);
    static CoreError purge_skipped(std::uint64_t kept);
    static CoreError input_not_found(std::filesystem::path path);
    static CoreError output_exists(std::filesystem::path path);
    static CoreError insufficient_space(std::uint64_t needed, std::uint64_t available);
    static CoreError io(IoError err);
    static CoreError io_errno(int err); // shorthand for io(IoError::from_errno(err))
    static CoreError no_password_candidate();
    static CoreError wrong_password();
    static CoreError authentication_failed();
    static CoreError unsafe_archive(ArchiveIssue issue);
    static CoreError unsupported_archive(ArchiveIssue issue);
    static CoreError unsupported_format(ArchiveFormat format);
    // A format that identification knows and no source reads, outside the format catalogue: the
    // issue's message names it and its kind ("cpio (archive)"), its identification travels with it.
    // format() gives unknown.
    static CoreError unsupported_format(ArchiveIssue identified);
    static CoreError external_tool(std::string text);
    static CoreError external_tool_changed(std::string tool, ArchiveFormat format);
    static CoreError corrupt_archive(ArchiveIssue issue);
    static CoreError db(std::string text);
    static CoreError key_missing();
    static CoreError key_store(std::string text);
    static CoreError unlock_failed();
    static CoreError ledger_locked();
    // The same refusal told in the caller's own words (the command line's, which cannot ask).
    static CoreError ledger_locked(std::string text);
    static CoreError backup(std::string text);
    // BACKUP_ERROR: a restore without replace over a ledger that holds records.
    static CoreError ledger_in_place(std::optional<std::uint64_t> records);
    static CoreError policy_denied(const char* policy);
    static CoreError pdf_refused(PdfIssue issue);
    static CoreError cancelled();
    static CoreError internal(std::string text);

    ErrorCode code() const { return code_; }

    // The user-facing English message of the error; never fails.
    std::string message() const;
    // Developer diagnostics: variant name with its payload; never shown to users.
    std::string debug_string() const;
    // The wrapped I/O error of Io; nullptr for every other variant.
    const IoError* cause() const;

    // Payload accessors; nullptr when the variant carries no such payload.
    const std::string* text() const { return std::get_if<std::string>(&payload_); }
    const std::filesystem::path* path() const { return std::get_if<std::filesystem::path>(&payload_); }
    const ArchiveIssue* archive_issue() const { return std::get_if<ArchiveIssue>(&payload_); }
    const PdfIssue* pdf_issue() const { return std::get_if<PdfIssue>(&payload_); }
    const Count64* entries() const { return std::get_if<Count64>(&payload_); }
    const FailedOfTotal* failures() const { return std::get_if<FailedOfTotal>(&payload_); }
    const Space* space() const { return std::get_if<Space>(&payload_); }
    const ToolChanged* tool_changed() const { return std::get_if<ToolChanged>(&payload_); }
    const LedgerInPlace* ledger_in_place() const { return std::get_if<LedgerInPlace>(&payload_); }
    const char* policy() const;
    std::optional<ArchiveFormat> format() const;
    std::optional<std::uint64_t> kept() const;
    const Payload& payload() const { return payload_; }

private:
    CoreError(ErrorCode code, Payload payload) : code_(code), payload_(std::move(payload)) {}

    ErrorCode code_;
    Payload payload_;
};

} // namespace kesra
