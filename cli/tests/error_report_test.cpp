// The error report: its keys for every error code, the extras some codes carry, and where it goes.
#include <gtest/gtest.h>

#include "output/error_report.hpp"
#include "output_capture.hpp"
#include "support/temp_dir.hpp"

namespace kesra::cli {
namespace {

using test::CapturedOutput;
using test::LogTarget;
using test::TempDir;

// The names come back in the order the object iterates them. The tests compare this list as a
// whole vector, so the expected keys must stand in that same sorted order, not just be the same
// set.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    return keys;
}

// Every issue gets the same fixed message whatever its reason, so only `reason` and `entry` tell
// the rows apart. An `entry` of nullopt stands for an issue with no entry to name, and its report
// then has no "entry" key.
ArchiveIssue issue(IssueReason reason, std::optional<std::string> entry) {
    ArchiveIssue i;
    i.reason = reason;
    i.entry = std::move(entry);
    i.message = "entry name leaves the destination: ../x";
    return i;
}

// The rows in every_code() fill these fields by position, so their order here is part of the
// table. `keys` is the complete sorted key list of the JSON report, not only the extras.
struct Case {
    CoreError error;
    std::string code;
    int exit_code;
    std::vector<std::string> keys;
};

// The four keys a report has for every code. Rows without extras use this list as it stands,
// without going through with(), so it has to stay in sorted order.
const std::vector<std::string> kBase{"code", "exit_code", "message", "ok"};

// Adds the extras to a copy of kBase and sorts the result, so callers may give them in any order.
// with({"entry", "reason"}) becomes code, entry, exit_code, message, ok, reason: "entry" lands
// before "exit_code" because n sorts before x.
std::vector<std::string> with(std::vector<std::string> extra) {
    std::vector<std::string> k = kBase;
    k.insert(k.end(), extra.begin(), extra.end());
    std::sort(k.begin(), k.end());
    return k;
}

// The table the loops below run over, one row for each error code with its printed name, exit
// status and keys. A new code needs a row here, or the count check in EveryCodeAsJson fails. The
// names and statuses are written out as literals, so a changed one shows up as a failure.
std::vector<Case> every_code() {
    return {
        {CoreError::invalid_argument("use either --output or --out-dir"), "INVALID_ARGUMENT", 2, kBase},
        {CoreError::too_many_entries(100001, false), "TOO_MANY_ENTRIES", 29, kBase},
        {CoreError::partial_failure(1, 3), "PARTIAL_FAILURE", 3, kBase},
        {CoreError::purge_skipped(2), "PURGE_SKIPPED", 4, kBase},
        {CoreError::input_not_found("/x"), "INPUT_NOT_FOUND", 10, kBase},
        {CoreError::output_exists("/y"), "OUTPUT_EXISTS", 11, kBase},
        {CoreError::insufficient_space(10, 5), "INSUFFICIENT_SPACE", 12, kBase},
        {CoreError::io_errno(ENOENT), "IO_ERROR", 13, kBase},
        {CoreError::no_password_candidate(), "NO_PASSWORD", 20, kBase},
        {CoreError::wrong_password(), "WRONG_PASSWORD", 21, kBase},
        {CoreError::authentication_failed(), "AUTH_FAILED", 22, kBase},
        {CoreError::unsafe_archive(issue(IssueReason::path_traversal, "../x")), "UNSAFE_ARCHIVE", 23,
         with({"entry", "reason"})},
        {CoreError::unsupported_archive(issue(IssueReason::multi_volume, std::nullopt)),
         "UNSUPPORTED_ARCHIVE", 24, with({"reason"})},
        {CoreError::unsupported_format(ArchiveFormat::iso), "UNSUPPORTED_FORMAT", 26, with({"format"})},
        {CoreError::external_tool("7zz exited with 2"), "EXTERNAL_TOOL_FAILED", 27, kBase},
        {CoreError::external_tool_changed("7-Zip", ArchiveFormat::nsis), "EXTERNAL_TOOL_CHANGED", 28,
         with({"format"})},
        {CoreError::corrupt_archive(issue(IssueReason::damaged, "a.txt")), "CORRUPT_ARCHIVE", 25,
         with({"entry", "reason"})},
        {CoreError::db("database is locked"), "DB_ERROR", 30, kBase},
        {CoreError::key_missing(), "KEY_MISSING", 31, kBase},
        {CoreError::key_store("no secret service"), "KEYSTORE_ERROR", 32, kBase},
        {CoreError::unlock_failed(), "UNLOCK_FAILED", 33, kBase},
        {CoreError::ledger_locked(), "LEDGER_LOCKED", 34, kBase},
        {CoreError::backup("bad passphrase"), "BACKUP_ERROR", 40, kBase},
        {CoreError::policy_denied("DisablePurge"), "POLICY_DENIED", 42, with({"policy"})},
        {CoreError::pdf_refused(PdfIssue{PdfIssueReason::signed_, "the PDF is signed"}), "PDF_REFUSED", 60,
         with({"reason"})},
        {CoreError::cancelled(), "CANCELLED", 50, kBase},
        {CoreError::internal("not built yet"), "INTERNAL", 70, kBase},
    };
}

TEST(ErrorReport, EveryCodeAsJson) {
    const auto cases = every_code();
    // Stops the test when the table and the set of codes differ in size, since the loop can only
    // check codes that have a row.
    ASSERT_EQ(cases.size(), ErrorCode::kCount);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Made anew for each row and before the report is written, so that `out` holds the output
        // of this one error.
        CapturedOutput out;
        const std::uint8_t status = report_error(true, c.error);
        EXPECT_EQ(status, c.exit_code);
        EXPECT_EQ(out.err(), "");
        const std::string line = out.out();
        // Must be an ASSERT: back() on an empty string is undefined, and there would be nothing to
        // parse.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The first newline has to be the last character, so a message that broke the line in the
        // middle would fail here.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        const Json j = Json::parse(line);
        EXPECT_EQ(keys_of(j), c.keys);
        EXPECT_EQ(j["ok"], false);
        EXPECT_EQ(j["code"], c.code);
        EXPECT_EQ(j["exit_code"], c.exit_code);
        EXPECT_EQ(j["message"], cli_error_message(c.error));
        // Parsing forgets spacing and key order. Dumping the parsed object again and comparing the
        // bytes checks both.
        EXPECT_EQ(json_dump(j) + "\n", line) << "printed in our compact sorted form";
    }
}

// In text mode the whole of standard error is the prefix, the message and a newline; extras such
// as the reason or the entry get no line of their own.
TEST(ErrorReport, EveryCodeAsText) {
    for (const auto& c : every_code()) {
        SCOPED_TRACE(c.code);
        CapturedOutput out;
        EXPECT_EQ(report_error(false, c.error), c.exit_code);
        EXPECT_EQ(out.out(), "");
        EXPECT_EQ(out.err(), "error: " + cli_error_message(c.error) + "\n");
    }
}

// The command line cannot ask who it is, nor bring a key back by itself: its words for the lock and
// a missing key say where to go; every other message is the core's.
TEST(ErrorReport, TheLockAndAMissingKeyAreToldWithTheWayOn) {
    EXPECT_EQ(cli_error_message(CoreError::ledger_locked()),
              "the app lock is on, and the command line cannot confirm it is you: turn the lock off in the Kesra-ZIP "
              "window to use the ledger from here");
    // This error keeps its own message, unlike ledger_locked() above, whose words are replaced.
    EXPECT_EQ(cli_error_message(lock_kept_passwords()), lock_kept_passwords().message());
    EXPECT_EQ(cli_error_message(CoreError::key_missing()),
              "the kesra key is missing or does not match the database; restore it with `kesra-zip-cli backup import "
              "-i FILE.kesrabackup --replace`, or with `kesra-zip-cli backup restore --key FILE.kesrakey --snapshot "
              "SNAPSHOT.db --replace`");
    for (const auto& c : every_code()) {
        SCOPED_TRACE(c.code);
        if (c.error.code() != ErrorCode::LedgerLocked && c.error.code() != ErrorCode::KeyMissing) {
            EXPECT_EQ(cli_error_message(c.error), c.error.message());
        }
    }
}

// The exact bytes are spelled out, independent of json_dump. The message is pasted in raw, so this
// holds only while it contains nothing JSON would escape, such as a quote.
TEST(ErrorReport, PolicyDeniedGolden) {
    CapturedOutput out;
    EXPECT_EQ(report_error(true, CoreError::policy_denied("DisablePurge")), 42);
    EXPECT_EQ(out.out(), "{\"code\":\"POLICY_DENIED\",\"exit_code\":42,\"message\":\"" +
                             CoreError::policy_denied("DisablePurge").message() +
                             "\",\"ok\":false,\"policy\":\"DisablePurge\"}\n");
}

// EveryCodeAsJson checks only that the extra keys are present; their contents are checked here.
TEST(ErrorReport, ExtraKeysCarryTheirValues) {
    EXPECT_EQ(error_json(CoreError::pdf_refused(PdfIssue{PdfIssueReason::signed_, "signed"}))["reason"],
              "signed");
    const Json unsafe =
        error_json(CoreError::unsafe_archive(issue(IssueReason::path_traversal, "../x")));
    EXPECT_EQ(unsafe["reason"], "path_traversal");
    EXPECT_EQ(unsafe["entry"], "../x");
    EXPECT_EQ(error_json(CoreError::unsupported_format(ArchiveFormat::iso))["format"],
              format_info_json(format_info(ArchiveFormat::iso)));
    const Json changed = error_json(CoreError::external_tool_changed("7-Zip", ArchiveFormat::nsis));
    EXPECT_EQ(changed["format"]["id"], "nsis");
    EXPECT_EQ(changed["format"]["tools"][0], tool_info_json(tool_info(ToolId::seven_zip)));
    EXPECT_EQ(changed["format"]["tools"][0]["exe"], "7zz");
    // A format value outside the known ones must still give a format object, with the id
    // "unknown".
    EXPECT_EQ(
        error_json(CoreError::unsupported_format(static_cast<ArchiveFormat>(200)))["format"]["id"],
        "unknown");
}

TEST(ErrorReport, AnArchiveIssueCarriesItsIdentification) {
    auto ident = std::make_shared<Identification>();
    ident->id = "portable_document_format";
    ident->name = "PDF";
    ident->kind = FileKind::document;
    ident->mime = "application/pdf";
    ident->extension = "pdf";
    ident->confidence = Confidence::certain;
    ArchiveIssue i = issue(IssueReason::unrecognized, std::nullopt);
    i.identified = ident;
    const Json j = error_json(CoreError::unsupported_archive(i));
    EXPECT_EQ(keys_of(j), with({"identified", "reason"}));
    EXPECT_EQ(j["identified"], identification_json(*ident));
}

// `dir` is declared before `log`, so it is destroyed after it, and the log's folder outlives the
// log target.
TEST(ErrorReport, IsLoggedInBothModes) {
    TempDir dir;
    LogTarget log(dir / "run.log");
    CapturedOutput out;
    report_error(false, CoreError::wrong_password());
    report_error(true, CoreError::cancelled());
    // Each report is one line of the log, in the order the reports were made. The first came from
    // text mode and is still logged as JSON.
    std::istringstream lines(log.text());
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(Json::parse(first)["code"], "WRONG_PASSWORD");
    EXPECT_EQ(Json::parse(first)["ok"], false);
    EXPECT_EQ(Json::parse(second)["exit_code"], 50);
}

} // namespace
} // namespace kesra::cli
