// The dispatcher run as the program: how far each command gets before the handlers that are not
// built yet, the data-directory and portable rules, and the portable passphrase read from
// standard input (line endings, empty input, NUL bytes, bytes that are not UTF-8, long lines).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "kesra/crypto.hpp"
#include "main/dispatch.hpp"
#include "output_capture.hpp"
#include "run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

// `extract -i a.zip` past the key store, in a folder without a.zip.
const std::string kNoArchive = "error: input not found: a.zip\n";

// A portable copy: portable.ini beside the program (found through APPIMAGE), and optionally the
// key file sealed with a passphrase.
class PortableCopy : public ::testing::Test {
protected:
    void seal_key(std::string_view passphrase) { ASSERT_TRUE(copy_.seal_key(passphrase)); }

    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {}) {
        return copy_.run(args, input);
    }

    PortableCli copy_;
};

TEST(Dispatch, IdentifyAndPolicyNeedNoDataDirectory) {
    TempDir tmp;
    // A KESRAZIP_DATA_DIR that is a file: any command that used it would fail differently.
    const auto file = tmp.write("not-a-folder", "");
    const std::vector<std::string> env{"KESRAZIP_DATA_DIR=" + file.string()};
    const auto identify = run_process(KESRA_CLI_PATH, {"identify", file.string()}, {}, env);
    EXPECT_EQ(identify.exit_status, 0) << identify.err;
    EXPECT_EQ(identify.out.rfind(file.string() + ": Empty [", 0), 0u) << identify.out;
    EXPECT_EQ(run_process(KESRA_CLI_PATH, {"-q", "policy"}, {}, env).exit_status, 0);
}

TEST_F(PortableCopy, PortableInitNeedsAPortableCopyAndReadsNothing) {
    const std::string not_portable =
        "error: invalid argument: not a portable copy (no portable.ini next to the program)\n";
    // KESRAZIP_DATA_DIR wins over a portable.ini beside the program.
    const auto data = (copy_.root() / "data").string();
    auto r = copy_.run({"portable", "init"}, "passphrase\n", {"KESRAZIP_DATA_DIR=" + data});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, not_portable);

    // A folder named portable.ini does not count.
    TempDir other;
    fs::create_directory(other / "portable.ini");
    r = run_process(KESRA_CLI_PATH, {"portable", "init"}, {},
                    {"APPIMAGE=" + (other / "Kesra-ZIP.AppImage").string(), "KESRAZIP_DATA_DIR=" + data});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, not_portable);
}

TEST_F(PortableCopy, WithoutAKeyFileTheCopyIsNotSetUp) {
    const auto r = cli({"status"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: invalid argument: this portable kesra is not set up yet (run `kesra-zip-cli portable "
                     "init` or open the app)\n");
}

TEST_F(PortableCopy, APassphraseProtectedKeyNeedsUnlockStdin) {
    seal_key("correct horse");
    const auto r = cli({"status"}, "correct horse\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: invalid argument: portable kesra: pass the passphrase on the first stdin line with "
                     "--unlock-stdin\n");
}

TEST_F(PortableCopy, ThePassphraseIsTheFirstStdinLine) {
    const std::string right(" pass\0word ", 11);
    seal_key(right);
    const std::string missing = "error: invalid argument: expected the portable passphrase on stdin\n";
    const std::string wrong = "error: could not unlock the portable kesra (wrong passphrase or "
                              "damaged key file)\n";
    const struct {
        const char* name;
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {"line feed", right + "\n", 10, kNoArchive},
        {"carriage return and line feed", right + "\r\n", 10, kNoArchive},
        {"two carriage returns at the end", right + "\r\r", 10, kNoArchive},
        {"no line feed", right, 10, kNoArchive},
        {"only the first line is read", right + "\nsecond line\n", 10, kNoArchive},
        {"empty input", "", 2, missing},
        {"empty line first", "\n" + right + "\n", 2, missing},
        {"carriage returns only", "\r\r\n", 2, missing},
        {"the spaces belong to it", std::string("pass\0word\n", 10), 33, wrong},
        {"the NUL byte belongs to it", " pass\n", 33, wrong},
        {"not UTF-8", " pass\xffword \n", 13, "error: I/O error: stream did not contain valid UTF-8\n"},
        {"a line of 64 KiB", std::string(64 * 1024 - 1, 'p') + "\n", 33, wrong},
        {"a line of 2 MiB", std::string(2 * 1024 * 1024, 'p') + "\n", 13,
         "error: I/O error: a line on standard input is longer than 65536 bytes\n"},
    };
    for (const auto& c : cases) {
        const auto r = cli({"--unlock-stdin", "extract", "-i", "a.zip"}, c.input);
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST_F(PortableCopy, AKeySealedWithoutPassphraseReadsNoLineEvenWithUnlockStdin) {
    seal_key("");
    // Nothing on standard input at all: had the dispatcher read a line, it would fail with status 2.
    const auto r = cli({"--unlock-stdin", "extract", "-i", "a.zip"});
    EXPECT_EQ(r.exit_status, 10);
    EXPECT_EQ(r.err, kNoArchive);
}

TEST(ExitStatus, TheCodesStatusesIncludingTheOutOfOrderOnes) {
    using kesra::ErrorCode;
    const std::pair<ErrorCode, int> cases[] = {
        {ErrorCode::InvalidArgument, 2}, {ErrorCode::CorruptArchive, 25}, {ErrorCode::KeyMissing, 31},
        {ErrorCode::LedgerLocked, 34},   {ErrorCode::Backup, 40},         {ErrorCode::PdfRefused, 60},
        {ErrorCode::Cancelled, 50},      {ErrorCode::Internal, 70},       {ErrorCode::TooManyEntries, 29},
    };
    for (const auto& [code, status] : cases)
        EXPECT_EQ(kesra::cli::exit_status_for_code(code), status) << code.name();
}

} // namespace
