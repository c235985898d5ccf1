/*
 * Pins down the error type that the library reports and the Result type that carries it. One table
 * ties every error code to its name, exit status and message, and checks the lookups back from
 * status and name. Smaller tests cover message variants, the cause of I/O errors and the
 * diagnostic text. The last tests pass errors through Result and Status and check that misuse ends
 * the process.
 */
#include "kesra/error.hpp"

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "kesra/result.hpp"

using namespace kesra;

namespace {

// Reason and entry are fixed whatever the message says; the table compares only texts, and those
// are built from the message alone.
ArchiveIssue issue(std::string msg) { return ArchiveIssue{IssueReason::path_traversal, "a/../b", std::move(msg), {}}; }

struct Case {
    CoreError err;
    std::string_view name;
    int exit_status;
    std::string message;
};

} // namespace

TEST(CoreError, EveryCodeHasItsNameExitStatusAndMessage) {
    // The order of the rows matters: row i must hold the code whose numeric value is i, so a new
    // code needs its row at the matching position.
    const Case cases[] = {
        {CoreError::invalid_argument("bad level"), "INVALID_ARGUMENT", 2, "invalid argument: bad level"},
        {CoreError::too_many_entries(100000, false), "TOO_MANY_ENTRIES", 29,
         "the archive has more than 100000 entries; confirm to extract them all"},
        {CoreError::partial_failure(2, 5), "PARTIAL_FAILURE", 3, "2 of 5 items failed"},
        {CoreError::purge_skipped(3), "PURGE_SKIPPED", 4, "the archive was created, but 3 original(s) were kept"},
        {CoreError::input_not_found("/tmp/x y"), "INPUT_NOT_FOUND", 10, "input not found: /tmp/x y"},
        {CoreError::output_exists("/tmp/out.zip"), "OUTPUT_EXISTS", 11, "output already exists: /tmp/out.zip"},
        {CoreError::insufficient_space(1048576, 524288), "INSUFFICIENT_SPACE", 12,
         "insufficient disk space: need 1048576 bytes, 524288 available"},
        {CoreError::io_errno(ENOENT), "IO_ERROR", 13, "I/O error: No such file or directory (os error 2)"},
        {CoreError::no_password_candidate(), "NO_PASSWORD", 20, "no password candidate found for this archive"},
        {CoreError::wrong_password(), "WRONG_PASSWORD", 21, "wrong password"},
        {CoreError::authentication_failed(), "AUTH_FAILED", 22,
         "encrypted data could not be authenticated (wrong password or corrupted data)"},
        {CoreError::unsafe_archive(issue("path escapes the destination: a/../b")), "UNSAFE_ARCHIVE", 23,
         "unsafe archive: path escapes the destination: a/../b"},
        {CoreError::unsupported_archive(issue("multi-volume")), "UNSUPPORTED_ARCHIVE", 24,
         "unsupported archive: multi-volume"},
        {CoreError::unsupported_format(ArchiveFormat::gzip), "UNSUPPORTED_FORMAT", 26,
         "unsupported format: gzip (compressed file)"},
        {CoreError::external_tool("7zz exited with 2"), "EXTERNAL_TOOL_FAILED", 27,
         "external tool failed: 7zz exited with 2"},
        {CoreError::external_tool_changed("7-Zip", ArchiveFormat::iso), "EXTERNAL_TOOL_CHANGED", 28,
         "external tool changed since it was enabled: 7-Zip"},
        {CoreError::corrupt_archive(issue("bad header")), "CORRUPT_ARCHIVE", 25, "the archive is damaged: bad header"},
        {CoreError::db("disk I/O"), "DB_ERROR", 30, "database error: disk I/O"},
        {CoreError::key_missing(), "KEY_MISSING", 31, "the kesra key is missing or does not match the database"},
        {CoreError::key_store("no service"), "KEYSTORE_ERROR", 32, "keystore error: no service"},
        {CoreError::unlock_failed(), "UNLOCK_FAILED", 33,
         "could not unlock the portable kesra (wrong passphrase or damaged key file)"},
        {CoreError::ledger_locked(), "LEDGER_LOCKED", 34, "the ledger is locked: confirm it is you first"},
        {CoreError::backup("bad magic"), "BACKUP_ERROR", 40, "backup error: bad magic"},
        {CoreError::policy_denied("DisablePurge"), "POLICY_DENIED", 42,
         "an administrator policy does not allow this (DisablePurge)"},
        {CoreError::pdf_refused(PdfIssue{PdfIssueReason::signed_, "the PDF is signed"}), "PDF_REFUSED", 60,
         "PDF not handled: the PDF is signed"},
        {CoreError::cancelled(), "CANCELLED", 50, "cancelled"},
        {CoreError::internal("oops"), "INTERNAL", 70, "internal error: oops"},
    };
    // Stops the build when a code is added without a row, so the table cannot fall behind the
    // enumeration.
    static_assert(std::size(cases) == ErrorCode::kCount);
    // Sets drop duplicates, so two codes that share a name or an exit status would leave fewer
    // than kCount elements.
    std::set<std::string_view> names;
    std::set<int> statuses;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.err.code().value(), static_cast<ErrorCode::Value>(i)) << "cases follow the code order";
        EXPECT_EQ(c.err.code().name(), c.name);
        EXPECT_EQ(c.err.code().exit_status(), c.exit_status);
        EXPECT_EQ(c.err.message(), c.message);
        // The two lookups must undo name() and exit_status(), which works only while both are
        // unique.
        EXPECT_EQ(ErrorCode::from_exit_status(c.exit_status), c.err.code());
        EXPECT_EQ(ErrorCode::from_name(c.name), c.err.code());
        names.insert(c.name);
        statuses.insert(c.exit_status);
    }
    EXPECT_EQ(names.size(), ErrorCode::kCount);
    EXPECT_EQ(statuses.size(), ErrorCode::kCount);
    // Zero means success to a calling process, so no error may use it.
    EXPECT_FALSE(statuses.count(0));
}

TEST(CoreError, ExactEntryCountHasNoQualifier) {
    // The flag says whether the count is exact. When it is false, as in the table, the text reads
    // "more than 100000 entries" instead.
    EXPECT_EQ(CoreError::too_many_entries(42, true).message(), "the archive has 42 entries; confirm to extract them all");
}

TEST(CoreError, FormatOutsideTheCatalogueReadsUnknown) {
    // 200 lies outside the known formats, and the message must fall back to a generic text instead
    // of failing.
    EXPECT_EQ(CoreError::unsupported_format(static_cast<ArchiveFormat>(200)).message(),
              "unsupported format: unknown (not an archive)");
    EXPECT_EQ(CoreError::unsupported_format(ArchiveFormat::msi).message(),
              "unsupported format: Windows Installer (MSI) (installer)");
}

TEST(CoreError, UnknownExitStatusesAreInternal) {
    // Includes gaps between assigned values, such as 5, 14 and 41, and also 0: even the success
    // status maps to Internal here, so callers have to test for success first.
    for (int status : {0, 1, 5, 14, 41, 126, 255, -1})
        EXPECT_EQ(ErrorCode::from_exit_status(status), ErrorCode::Internal) << status;
    EXPECT_EQ(ErrorCode::from_exit_status(25), ErrorCode::CorruptArchive);
    // Names are matched with their case; the table's spelling is WRONG_PASSWORD.
    EXPECT_FALSE(ErrorCode::from_name("wrong_password"));
}

TEST(CoreError, PathsThatAreNotUtf8ShowReplacementCharacters) {
    // The literal is split because a \x escape takes in every hex digit that follows, and b is
    // one. The stray byte 0xff is shown as U+FFFD.
    EXPECT_EQ(CoreError::input_not_found(std::string("/tmp/a\xff" "b")).message(), "input not found: /tmp/a\uFFFDb");
}

TEST(CoreError, OnlyIoHasACause) {
    const CoreError io = CoreError::io_errno(EACCES);
    // Asserted, not merely expected, since the next lines dereference the pointer.
    ASSERT_NE(io.cause(), nullptr);
    EXPECT_EQ(io.cause()->kind, IoError::Kind::PermissionDenied);
    EXPECT_EQ(io.cause()->os_error, EACCES);
    EXPECT_EQ(CoreError::wrong_password().cause(), nullptr);
    // An I/O error made from a kind and a text has no system error number, so the "(os error N)"
    // suffix is absent.
    EXPECT_EQ(CoreError::io(IoError::other(IoError::Kind::UnexpectedEof, "unexpected end of file")).message(),
              "I/O error: unexpected end of file");
}

// The form follows the payload: a bare name without one, braces with field names for several
// values, and a quoted string in parentheses for a text.
TEST(CoreError, DiagnosticFormNamesTheVariantAndPayload) {
    EXPECT_EQ(CoreError::wrong_password().debug_string(), "WrongPassword");
    EXPECT_EQ(CoreError::partial_failure(1, 2).debug_string(), "PartialFailure { failed: 1, total: 2 }");
    EXPECT_EQ(CoreError::internal("x").debug_string(), "Internal(\"x\")");
}

TEST(Result, CarriesAValueOrAnError) {
    auto half = [](int v) -> Result<int> {
        if (v % 2)
            return CoreError::invalid_argument("odd");
        return v / 2;
    };
    auto quarter = [&](int v) -> Result<int> {
        // On an error the macro returns it from the enclosing lambda; otherwise h holds the value.
        // For 8 the steps are 4 and then 2.
        KESRA_TRY_ASSIGN(h, half(v));
        return half(h);
    };
    ASSERT_TRUE(quarter(8).ok());
    EXPECT_EQ(*quarter(8), 2);
    // 6 halves to 3, and the second call then refuses 3 as odd, so its error comes out of quarter
    // unchanged.
    ASSERT_FALSE(quarter(6).ok());
    EXPECT_EQ(quarter(6).error().message(), "invalid argument: odd");
    Status s = CoreError::cancelled();
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(ok_status().ok());
}

// A misused Result stops the process with the error's diagnostic text in every build, instead of
// reading a value that is not there.
TEST(ResultDeathTest, MisuseStopsWithTheDiagnosticText) {
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a fork, which is more reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Result<std::string> failed = CoreError::internal("the disk went away");
    // The pattern is a regular expression matched against the child's standard error, so literal
    // parentheses are escaped; the raw string avoids doubling the backslashes.
    EXPECT_DEATH((void)failed.value(), R"(value\(\) of a Result that holds an error: Internal\("the disk went away"\))");
    EXPECT_DEATH((void)*Result<int>(CoreError::wrong_password()), "holds an error: WrongPassword");
    // The ".*" skips the source location, which would otherwise tie the test to a file and line.
    EXPECT_DEATH((void)Result<int>(3).error(), "invariant broken at .*error\\(\\) of a Result that holds a value");
    EXPECT_DEATH((void)ok_status().error(), "error\\(\\) of a Status that holds none");
    // The report holds the condition as source text along with the file and line of the check, and
    // the plus sign is escaped for the pattern.
    EXPECT_DEATH(KESRA_CHECK(1 + 1 == 3, "arithmetic"), "invariant broken at .*error_test.cpp:[0-9]+: 1 \\+ 1 == 3 \\(arithmetic\\)");
    KESRA_CHECK(1 + 1 == 2, "never evaluated");
}
