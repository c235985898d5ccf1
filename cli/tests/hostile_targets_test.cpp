// The built program with outputs and streams that are not what they seem, in a portable copy whose
// key is sealed without a passphrase: an output inside the Trash that the purge would land on, a
// --log that is a FIFO, a device or a file that cannot grow, inputs that are all skipped, and a
// standard output that was closed before the program started.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "output_capture.hpp"
#include "support/pdf_samples.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;
using Json = nlohmann::json;

// Long enough for a loaded machine; the point is that the program ends, not how fast.
constexpr std::chrono::seconds kEnds{60};

class HostileTargets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(copy_.seal_key(""));
        fs::create_directories(trash() / "files");
    }

    fs::path root() const { return copy_.root(); }
    // The home Trash of the copy's HOME and XDG_DATA_HOME.
    fs::path trash() const { return root() / "home/.local/share/Trash"; }

    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {}) const {
        return copy_.run(args, input);
    }
    std::optional<ProcessResult> cli_within(const std::vector<std::string>& args, ProcessOptions options = {}) const {
        return finish_within(copy_.start(args, std::move(options)), kEnds);
    }

    std::size_t record_count() const {
        const auto r = cli({"--json", "search", ""});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return r.exit_status == 0 ? Json::parse(r.out).at("results").size() : 0;
    }

    PortableCli copy_;
};

// The Trash library moves src.pdf to Trash/files/src.pdf over whatever stands there: with the
// protected copy written there, the unprotected original took its place and the run said done.
// Such an output is refused before anything is written, for PDFs and archives alike.
TEST_F(HostileTargets, APurgeNeverLandsOnAnOutputInTheTrash) {
    const fs::path pdf = copy_.write("in/src.pdf", kesra::test::sample_pdf());
    const fs::path notes = copy_.write("in/notes.txt", "the notes\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--json", "pdf", "encrypt", "-i", pdf.string(), "-o", (trash() / "files/src.pdf").string(), "--pass-stdin",
         "--purge"},
        {"--json", "pdf", "encrypt", "-i", pdf.string(), "--out-dir", (trash() / "files").string(), "--pass-stdin",
         "--purge"},
        {"--json", "compress", "-i", notes.string(), "-o", (trash() / "files/notes.txt").string(), "--pass-stdin",
         "--purge"},
        {"--json", "compress", "-i", notes.string(), "--out-dir", (trash() / "files").string(), "--pass-stdin",
         "--purge"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1] + " " + args[args.size() - 4] + " " + args[args.size() - 3]);
        const auto r = cli(args, "Pa55word-x\n");
        EXPECT_EQ(r.exit_status, 2) << r.err << r.out;
        ASSERT_FALSE(r.out.empty()) << r.err;
        const Json report = Json::parse(r.out);
        EXPECT_EQ(report.at("code"), "INVALID_ARGUMENT");
        EXPECT_NE(report.at("message").get<std::string>().find("the output lies inside the Trash"), std::string::npos)
            << report;
    }
    EXPECT_EQ(read_file(pdf), kesra::test::sample_pdf());
    EXPECT_EQ(read_file(notes), "the notes\n");
    EXPECT_TRUE(fs::is_empty(trash() / "files"));
    EXPECT_EQ(record_count(), 0u);

    // Elsewhere the same purge goes ahead: the originals land in the Trash, the outputs stay.
    fs::create_directories(root() / "out");
    const auto made = cli({"--json", "pdf", "encrypt", "-i", pdf.string(), "-o", (root() / "out/src.pdf").string(),
                           "--pass-stdin", "--purge"},
                          "Pa55word-x\n");
    ASSERT_EQ(made.exit_status, 0) << made.err << made.out;
    EXPECT_EQ(Json::parse(made.out).at("purge").at("done"), true) << made.out;
    EXPECT_EQ(read_file(trash() / "files/src.pdf"), kesra::test::sample_pdf());
    EXPECT_NE(read_file(root() / "out/src.pdf"), kesra::test::sample_pdf());
}

// The log opens without waiting and takes only a regular file: a FIFO without a reader held the
// open for ever, and a device swallowed the lines (/dev/full, /dev/null) without a word.
TEST_F(HostileTargets, TheLogIsARegularFileOrTheRunDoesNotStart) {
    const fs::path file = copy_.write("in/notes.txt", "the notes\n");
    const fs::path fifo = root() / "log.fifo";
    const fs::path read_fifo = root() / "read.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(read_fifo.c_str(), 0600), 0);
    // A reader that never reads: the open would succeed, the writes would fill the pipe.
    const int reader = ::open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fs::create_directories(root() / "a-folder");
    fs::create_symlink("/dev/full", root() / "full-link");
    for (const fs::path& log : {fifo, read_fifo, fs::path("/dev/full"), fs::path("/dev/null"), root() / "a-folder",
                                root() / "full-link", root() / "missing/x.log"}) {
        SCOPED_TRACE(log.string());
        const auto r = cli_within({"--log", log.string(), "identify", file.string()});
        ASSERT_TRUE(r) << "the run did not end";
        EXPECT_EQ(r->exit_status, 13) << r->err;
        EXPECT_TRUE(r->out.empty()) << r->out;
        // The system's own text where it refused the open, else one that names the log.
        EXPECT_EQ(r->err.rfind("error: I/O error: ", 0), 0u) << r->err;
        if (r->err.find("(os error ") == std::string::npos) {
            EXPECT_NE(r->err.find("--log " + log.string() + ": not a regular file"), std::string::npos) << r->err;
        }
    }
    ::close(reader);
    // A new file and an existing one (also through a link) are logs.
    fs::create_symlink(root() / "old.log", root() / "old-link");
    copy_.write("old.log", "");
    for (const fs::path& log : {root() / "new.log", root() / "old-link"}) {
        const auto r = cli_within({"--log", log.string(), "--json", "identify", file.string()});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_status, 0) << r->err;
        const auto lines = json_lines(read_file(log));
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_EQ(lines[0].at("command"), "identify");
    }
}

// A log that cannot take a line (a full disk; here a file-size limit below the file's size) is a
// warning on standard error, once; the result still prints and the run keeps its status.
TEST_F(HostileTargets, ALogWriteThatFailsIsAWarningAndTheResultStillPrints) {
    const fs::path file = copy_.write("in/notes.txt", "the notes\n");
    const fs::path log = copy_.write("big.log", std::string(8192, 'x') + "\n");
    // SIGXFSZ ignored, as the program itself does, so that the write fails with EFBIG.
    std::vector<std::string> args{"-c",           "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                  KESRA_CLI_PATH, "--log",
                                  log.string(),   "--json",
                                  "identify",     file.string()};
    const ProcessResult r = kesra::test::run_process("/bin/sh", args, "", copy_.env());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(Json::parse(r.out).at("command"), "identify");
    const std::string warning = "warning: the --log file could not be written: ";
    ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
    EXPECT_EQ(read_file(log), std::string(8192, 'x') + "\n");
}

// Inputs that are all skipped (a FIFO, a device) would make an empty archive recorded as theirs.
TEST_F(HostileTargets, ACompressOfNothingButSkippedInputsFailsAndRecordsNothing) {
    const fs::path fifo = root() / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(root() / "out");
    const std::vector<std::vector<std::string>> inputs = {{fifo.string()}, {"/dev/null"}, {fifo.string(), "/dev/null"}};
    for (const auto& given : inputs) {
        std::vector<std::string> args{"--json", "compress", "--out-dir", (root() / "out").string(), "--no-password"};
        for (const std::string& input : given) {
            args.push_back("-i");
            args.push_back(input);
        }
        const auto r = cli_within(args);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_status, 2) << r->err << r->out;
        ASSERT_FALSE(r->out.empty()) << r->err;
        const Json report = Json::parse(r->out);
        EXPECT_EQ(report.at("code"), "INVALID_ARGUMENT");
        std::string named;
        for (const std::string& input : given)
            named += (named.empty() ? "" : "; ") + input;
        EXPECT_EQ(report.at("message"), "invalid argument: nothing to compress, every input was skipped: " + named);
    }
    EXPECT_TRUE(fs::is_empty(root() / "out"));
    EXPECT_EQ(record_count(), 0u);
}

// Closed before the start (>&-), standard output is our own /dev/null once the program runs: what
// it prints there is lost, which is IO_ERROR 13, as for a pipe nobody reads. (A run that prints
// nothing, such as a text search without results or --quiet, loses nothing.)
TEST_F(HostileTargets, AClosedStandardOutputIsAnIoErrorForEveryCommand) {
    const fs::path file = copy_.write("in/notes.txt", "the notes\n");
    fs::create_directories(root() / "out");
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"--version"},
        {"identify", file.string()},
        {"--json", "identify", file.string()},
        {"policy"},
        {"status"},
        {"--json", "search", ""},
        {"compress", "-i", file.string(), "--out-dir", (root() / "out").string(), "--no-password"},
        {"settings", "export", "-o", (root() / "out/settings.json").string()},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : std::string()));
        ProcessOptions closed;
        closed.closed = {1};
        const auto r = cli_within(args, closed);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_status, 13) << r->err;
        EXPECT_NE(r->err.find("error: I/O error: standard output: "), std::string::npos) << r->err;
    }
}

} // namespace
