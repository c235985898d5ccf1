// The program end to end: what reaches which stream, the exit status, and the --log file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "output_capture.hpp"
#include "run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using kesra::test::run_process;
using kesra::test::TempDir;

// Runs the built program as a child process and judges it by its exit status, its two streams and
// the log file. The cases reach further into a run one by one: no arguments, a parse error, a log
// that cannot be opened, and a command that fails with the log open. Log paths lie in a temporary
// folder made by the test itself.
TEST(CliProcess, NoArgumentsPrintTheHelpOnStandardErrorWithStatusTwo) {
    const auto r = run_process(KESRA_CLI_PATH, {});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: kesra-zip-cli"), std::string::npos);
}

TEST(CliProcess, UsageErrorsStayPlainTextEvenWithJson) {
    TempDir dir;
    const auto log = dir / "run.log";
    const auto r = run_process(KESRA_CLI_PATH, {"--json", "--log", log.string(), "--nope"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(log)) << "the log is opened only after a successful parse";
}

TEST(CliProcess, ALogInAMissingFolderIsAnIoErrorBeforeTheCommand) {
    TempDir dir;
    const auto log = (dir / "missing" / "run.log").string();
    const auto text = run_process(KESRA_CLI_PATH, {"--log", log, "status"});
    EXPECT_EQ(text.exit_status, 13);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "error: I/O error: No such file or directory (os error 2)\n");

    // The same failure with --json moves to standard output as an object and leaves standard error
    // empty.
    const auto json = run_process(KESRA_CLI_PATH, {"status", "--json", "--log", log});
    EXPECT_EQ(json.exit_status, 13);
    EXPECT_EQ(json.err, "");
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["code"], "IO_ERROR");
    EXPECT_EQ(j["exit_code"], 13);
    EXPECT_EQ(j["ok"], false);
}

TEST(CliProcess, AFailedCommandIsReportedAndLoggedInAFileMadeUnderTheUmask) {
    TempDir dir;
    const auto log = dir / "run.log";
    // identify of a missing file fails without a data directory.
    const auto r = run_process(KESRA_CLI_PATH, {"-q", "--log", log.string(), "identify", "x"});
    EXPECT_EQ(r.exit_status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: x: input not found: x\n") << "--quiet does not hide errors";
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // umask can be read only by setting it, so it is put back at once. The child inherited the
    // same mask: with 022 the expected mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    // Parsing the whole file also proves that one run logs one object; a second would make parse
    // throw.
    const auto line = nlohmann::json::parse(kesra::test::read_file(log));
    EXPECT_EQ(line["ok"], false);
    EXPECT_EQ(line["command"], "identify");
    EXPECT_EQ(line["results"][0]["code"], "INPUT_NOT_FOUND");
    EXPECT_EQ(line["version"], "0.1.0");
    EXPECT_TRUE(line.contains("started_at"));
    EXPECT_TRUE(line.contains("logged_at"));
}

} // namespace
