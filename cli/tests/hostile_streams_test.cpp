// The built program under signals and odd streams, in a portable copy whose key is sealed without a
// passphrase: a signal in the middle of an extraction, endless or silent standard input, a FIFO
// given as a PDF, a standard output nobody reads, names that would drive a terminal, names that
// are not UTF-8, and the failures that must name their entry in the system's words.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "output_capture.hpp"
#include "support/eventually.hpp"
#include "support/file_bytes.hpp"
#include "support/pdf_samples.hpp"
#include "support/zip_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;
using Json = nlohmann::json;

// How long a program may take to end after a signal, or to refuse what it cannot read. Generous:
// the point is that it ends, not how fast.
constexpr std::chrono::seconds kEnds{10};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return kesra::test::eventually(done, limit, std::chrono::milliseconds(5));
}

// Some file below a ".kesrazip-staging-" folder of `folder` has data: the extraction is writing.
bool staging_is_written(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.path().filename().string().starts_with(".kesrazip-staging-"))
            continue;
        for (const auto& f : fs::recursive_directory_iterator(e.path(), ec))
            if (f.is_regular_file(ec) && f.file_size(ec) > 0)
                return true;
    }
    return false;
}

// The program is waiting in a read from a pipe or FIFO.
bool reading_a_pipe(int pid) {
    const std::string wchan = read_file("/proc/" + std::to_string(pid) + "/wchan");
    return wchan.find("pipe") != std::string::npos;
}

class HostileRun : public PortableCopyTest {
protected:
    fs::path root() const { return copy_.root(); }
    fs::path data() const { return copy_.data(); }

    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {}) const {
        return copy_.run(args, input);
    }
    kesra::test::StartedProcess start(const std::vector<std::string>& args, ProcessOptions options = {}) const {
        return copy_.start(args, std::move(options));
    }

    // A small archive and PDF to work on.
    fs::path small_zip() const {
        const fs::path zip = root() / "in/small.zip";
        fs::create_directories(zip.parent_path());
        kesra::test::write_zip(zip, {{.name = "a.txt", .content = "a\n"}});
        return zip;
    }
    fs::path small_pdf(const std::string& name = "doc.pdf") const {
        return copy_.write(fs::path("in") / name, kesra::test::sample_pdf());
    }

    // The journals and temporary files of the data folder: none once a job has ended.
    std::vector<std::string> data_leftovers() const {
        std::vector<std::string> left;
        for (const std::string& name : folder_names_if_any(data() / "work"))
            left.push_back("work/" + name);
        for (const std::string& name : folder_names_if_any(data()))
            if (name.starts_with(".kesrazip-"))
                left.push_back(name);
        return left;
    }
};

// Archives of one file of `size` zero bytes, each made quickly: compressed streams as members of
// 64 MiB appended one after the other, behind the header a tar of that file starts with.
struct BigArchive {
    const char* what;
    const char* name;
    std::string make; // shell text run in the folder that holds big.bin
};

std::vector<BigArchive> big_archives() {
    const std::string members = "tar cf - big.bin | head -c 512 | $C > $O && head -c 64M /dev/zero | $C > m && "
                                "for i in $(seq 16); do cat m >> $O; done && head -c 10240 /dev/zero | $C >> $O";
    const auto tar_of = [&](const char* compressor, const char* output) {
        return std::string("C='") + compressor + "' O=" + output + "; " + members;
    };
    return {
        {"zip", "big.zip", "7zz a -bd -tzip -mx1 big.zip big.bin >/dev/null"},
        {"7z", "big.7z", "7zz a -bd -t7z -mx1 big.7z big.bin >/dev/null"},
        {"tar.gz", "big.tar.gz", tar_of("gzip -1", "big.tar.gz")},
        {"tar.bz2", "big.tar.bz2", tar_of("bzip2 -1", "big.tar.bz2")},
        {"tar.xz", "big.tar.xz", tar_of("xz -0 -T1", "big.tar.xz")},
        {"tar.zst", "big.tar.zst", tar_of("zstd -1 -q", "big.tar.zst")},
        {"gz", "big.bin.gz", "head -c 64M /dev/zero | gzip -1 > m && for i in $(seq 16); do cat m >> big.bin.gz; done"},
    };
}

// Each signal stops an extraction of each format: CANCELLED (50), and neither the destination's
// folder nor the data folder keeps a staging folder, a journal or a part of the contents.
TEST_F(HostileRun, SignalsDuringAnExtractionLeaveNothingBehind) {
    const fs::path made = root() / "archives";
    fs::create_directories(made);
    {
        std::ofstream(made / "big.bin").flush();
        fs::resize_file(made / "big.bin", std::uintmax_t{1} << 30);
    }
    for (const BigArchive& archive : big_archives()) {
        SCOPED_TRACE(archive.what);
        const auto built = run_command("cd " + quoted(made) + " && " + archive.make);
        ASSERT_EQ(built.status, 0) << built.output;
        fs::remove(made / "m");
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(strsignal(sig));
            auto started = start({"--json", "extract", "-i", (made / archive.name).string(), "-o",
                                  (out() / "contents").string(), "--max-ratio", "100000000"});
            ASSERT_TRUE(wait_for([&] { return staging_is_written(out()); })) << "the extraction never wrote";
            ASSERT_EQ(::kill(started.pid, sig), 0);
            const auto r = finish_within(started, kEnds);
            ASSERT_TRUE(r) << "still running after the signal";
            ASSERT_EQ(r->exit_status, 50) << "signal " << r->signal << "\n" << r->err << r->out;
            EXPECT_EQ(Json::parse(r->out).at("code"), "CANCELLED");
            EXPECT_EQ(folder_names_if_any(out()), std::vector<std::string>{});
            EXPECT_EQ(data_leftovers(), std::vector<std::string>{});
        }
        fs::remove(made / archive.name);
    }
}

// A file-size limit (ulimit -f) fails the write that reaches it with IO_ERROR instead of killing
// the program: the job then cleans up as after any failed write, and a record is marked failed.
TEST_F(HostileRun, AFileSizeLimitFailsTheWriteAndTheJobCleansUp) {
    const std::string data = kesra::test::random_bytes(16u << 20, 7);
    const fs::path input = copy_.write("in/random.bin", data);
    const fs::path zip = root() / "in/random.zip";
    kesra::test::write_zip(zip, {{.name = "random.bin", .content = data}});
    const std::vector<std::vector<std::string>> commands = {
        {"extract", "-i", zip.string(), "-o", (out() / "contents").string()},
        {"compress", "-i", input.string(), "--out-dir", out().string(), "--level", "store"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const ProcessResult r = kesra::test::run_process(
            "/usr/bin/prlimit", with({"--fsize=10485760", KESRA_CLI_PATH, "--json"}, args), "", copy_.env());
        ASSERT_EQ(r.exit_status, 13) << "signal " << r.signal << "\n" << r.err << r.out;
        EXPECT_EQ(Json::parse(r.out).at("message"), "I/O error: File too large (os error 27)");
        EXPECT_EQ(folder_names_if_any(out()), std::vector<std::string>{});
        EXPECT_EQ(data_leftovers(), std::vector<std::string>{});
    }
    const ProcessResult found = cli({"--json", "search", ""});
    ASSERT_EQ(found.exit_status, 0) << found.err;
    const Json results = Json::parse(found.out).at("results");
    ASSERT_EQ(results.size(), 1u) << results;
    EXPECT_EQ(results[0].at("status"), "failed");
}

// A secret line is read up to 64 KiB and no further: endless input is refused at once, in little
// memory. Input that never comes is waited for, and a signal ends the wait.
TEST_F(HostileRun, EndlessOrSilentStandardInputEndsTheRun) {
    const fs::path zip = small_zip();
    const fs::path pdf = small_pdf();
    const std::vector<std::vector<std::string>> readers = {
        {"extract", "-i", zip.string(), "-o", (out() / "x").string(), "--pass-stdin"},
        {"compress", "-i", zip.string(), "--out-dir", out().string(), "--pass-stdin"},
        {"pdf", "encrypt", "-i", pdf.string(), "--out-dir", out().string(), "--pass-stdin"},
        {"pdf", "decrypt", "-i", pdf.string(), "--out-dir", out().string(), "--pass-stdin"},
        {"backup", "import", "-i", zip.string()},
    };
    const fs::path fifo = root() / "silent.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing and never written: a reader waits for ever.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    for (const auto& args : readers) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        ProcessOptions zeros;
        zeros.in_file = "/dev/zero";
        const auto endless = finish_within(start(with({"--json"}, args), zeros), kEnds);
        ASSERT_TRUE(endless) << "still reading /dev/zero";
        EXPECT_EQ(endless->exit_status, 13) << endless->err << endless->out;
        EXPECT_EQ(Json::parse(endless->out).at("message"),
                  "I/O error: a line on standard input is longer than 65536 bytes");

        for (const int sig : {SIGINT, SIGTERM}) {
            ProcessOptions silent;
            silent.in_file = fifo;
            auto started = start(args, silent);
            ASSERT_TRUE(wait_for([&] { return reading_a_pipe(started.pid); }));
            ASSERT_EQ(::kill(started.pid, sig), 0);
            const auto stopped = finish_within(started, kEnds);
            ASSERT_TRUE(stopped) << "a signal did not end the wait for input";
            EXPECT_EQ(stopped->signal, sig);
        }
    }
    ::close(writer);
    EXPECT_EQ(folder_names_if_any(out()), std::vector<std::string>{});
}

// A FIFO given as a PDF is refused before it is opened for reading, so the commands never wait for
// a writer that does not come.
TEST_F(HostileRun, AFifoGivenAsAPdfIsRefusedWithoutWaiting) {
    const fs::path fifo = root() / "in.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"pdf", "check", "-i", fifo.string()},
        {"pdf", "encrypt", "-i", fifo.string(), "--out-dir", out().string()},
        {"pdf", "decrypt", "-i", fifo.string(), "--out-dir", out().string()},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[1]);
        auto started = start(with({"--json"}, args));
        auto r = finish_within(started, kEnds);
        ASSERT_TRUE(r) << "waiting on the FIFO";
        EXPECT_EQ(r->exit_status, 10) << r->err << r->out;
        EXPECT_EQ(Json::parse(r->out).at("message"), "input not found: " + fifo.string());
    }
    EXPECT_EQ(folder_names_if_any(out()), std::vector<std::string>{});
}

// A standard output whose reader went away fails every command with IO_ERROR (13) instead of
// killing it silently, and the --log file records that failure.
TEST_F(HostileRun, AStandardOutputNobodyReadsIsAnIoErrorForEveryCommand) {
    const fs::path zip = small_zip();
    const fs::path pdf = small_pdf();
    auto made = cli({"--json", "compress", "-i", zip.string(), "--out-dir", out().string(), "--print-password"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const Json archive = Json::parse(made.out);
    const std::string id = archive.at("id");
    auto locked = cli({"--json", "pdf", "encrypt", "-i", pdf.string(), "-o", (root() / "locked.pdf").string()});
    ASSERT_EQ(locked.exit_status, 0) << locked.err;

    int n = 0;
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"--version"},
        {"extract", "--help"},
        {"identify", zip.string()},
        {"policy"},
        {"status"},
        {"search", ""},
        {"reveal", id},
        {"compress", "-i", zip.string(), "--out-dir", out().string()},
        {"extract", "-i", archive.at("output"), "-o", (out() / "x").string()},
        {"pdf", "check", "-i", pdf.string()},
        {"pdf", "encrypt", "-i", pdf.string(), "--out-dir", out().string()},
        {"pdf", "decrypt", "-i", (root() / "locked.pdf").string(), "--out-dir", out().string()},
        {"settings", "export", "-o", (out() / "settings.json").string()},
        {"--json", "search", ""},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : std::string()));
        const fs::path log = root() / ("run" + std::to_string(++n) + ".log");
        ProcessOptions unread;
        unread.out_unread = true;
        const bool help = args.back() == "--help" || args.back() == "--version";
        const auto r = finish_within(start(help ? args : with({"--log", log.string()}, args), unread), kEnds);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->signal, 0);
        EXPECT_EQ(r->exit_status, 13) << r->err;
        EXPECT_NE(r->err.find("error: I/O error: standard output: "), std::string::npos) << r->err;
        if (help)
            continue;
        const auto lines = json_lines(read_file(log));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().at("ok"), false) << lines.back();
        EXPECT_EQ(lines.back().at("code"), "IO_ERROR") << lines.back();
    }
}

// Names from archives, folders and PDFs reach a terminal escaped, as entry names do: no escape
// sequence, no bell, no line feed of their own. JSON keeps them exact.
TEST_F(HostileRun, NamesWithControlCharactersAreEscapedInTextOutput) {
    const std::string evil = "evil\x1b]0;pwned\x07\nline\x1b[2J";
    const std::string shown = "evil\\u{001B}]0;pwned\\u{0007}\\u{000A}line\\u{001B}[2J";
    const fs::path zip = root() / "in" / (evil + ".zip");
    fs::create_directories(zip.parent_path());
    kesra::test::write_zip(zip, {{.name = "a.txt", .content = "a\n"}});
    const fs::path pdf = small_pdf(evil + ".pdf");
    const fs::path missing = root() / "in" / (evil + "-missing.zip");

    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        bool on_stderr;
        std::string says;
    } cases[] = {
        {"extracted to",
         {"extract", "-i", zip.string(), "-o", (out() / evil).string()},
         0,
         false,
         "extracted to " + (out() / shown).string() + " (1 entry)"},
        {"input not found",
         {"extract", "-i", missing.string()},
         10,
         true,
         "error: input not found: " + (root() / "in" / (shown + "-missing.zip")).string()},
        {"identify", {"identify", zip.string()}, 0, false, (root() / "in" / (shown + ".zip")).string() + ": "},
        {"identify, missing",
         {"identify", missing.string()},
         10,
         true,
         "error: " + (root() / "in" / (shown + "-missing.zip")).string() + ": "},
        {"pdf check", {"pdf", "check", "-i", pdf.string()}, 0, false, (root() / "in" / (shown + ".pdf")).string()},
        {"pdf encrypt", {"pdf", "encrypt", "-i", pdf.string(), "--out-dir", out().string()}, 0, false, "encrypted "},
        {"pdf decrypt, missing",
         {"pdf", "decrypt", "-i", missing.string()},
         10,
         true,
         "error: input not found: " + (root() / "in" / (shown + "-missing.zip")).string()},
        {"compress", {"compress", "-i", pdf.string(), "--out-dir", out().string()}, 0, false, "created "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = cli(c.args);
        EXPECT_EQ(r.exit_status, c.status) << r.err << r.out;
        const std::string& text = c.on_stderr ? r.err : r.out;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        for (const std::string* stream : {&r.out, &r.err}) {
            EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
            EXPECT_EQ(stream->find('\x07'), std::string::npos) << *stream;
            EXPECT_EQ(stream->find("\nline"), std::string::npos) << *stream;
        }
    }
    const ProcessResult r = cli({"--json", "extract", "-i", zip.string(), "-o", (out() / (evil + "2")).string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out).at("dest"), (out() / (evil + "2")).string());
}

// A destination or output whose name is not UTF-8 cannot be written into results and records: it
// is refused with IO_ERROR before anything is written, by every command that makes one.
TEST_F(HostileRun, NamesThatAreNotUtf8AreRefusedBeforeAnythingIsWritten) {
    const std::string bad = "name\xff\xfe";
    const fs::path zip = small_zip();
    const fs::path pdf = small_pdf();
    const fs::path bad_zip = root() / "bad" / (bad + ".zip");
    fs::create_directories(bad_zip.parent_path());
    fs::copy_file(zip, bad_zip);
    const fs::path bad_pdf = root() / "bad" / (bad + ".pdf");
    fs::copy_file(pdf, bad_pdf);
    auto locked = cli({"--json", "pdf", "encrypt", "-i", pdf.string(), "-o", (root() / "locked.pdf").string()});
    ASSERT_EQ(locked.exit_status, 0) << locked.err;

    const struct {
        const char* what;
        std::vector<std::string> args;
        fs::path folder; // stays as it was
    } cases[] = {
        {"extract --output", {"extract", "-i", zip.string(), "-o", (out() / bad).string()}, out()},
        {"extract, folder named after the archive", {"extract", "-i", bad_zip.string()}, bad_zip.parent_path()},
        {"compress --output", {"compress", "-i", zip.string(), "-o", (out() / (bad + ".zip")).string()}, out()},
        {"pdf encrypt --output",
         {"pdf", "encrypt", "-i", pdf.string(), "-o", (out() / (bad + ".pdf")).string()},
         out()},
        {"pdf encrypt, named after the input",
         {"pdf", "encrypt", "-i", bad_pdf.string(), "--out-dir", out().string()},
         out()},
        {"pdf encrypt, several",
         {"pdf", "encrypt", "-i", pdf.string(), bad_pdf.string(), "--out-dir", (out() / bad).string()},
         out()},
        {"pdf decrypt --output",
         {"pdf", "decrypt", "-i", (root() / "locked.pdf").string(), "-o", (out() / (bad + ".pdf")).string()},
         out()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = folder_names_if_any(c.folder);
        const ProcessResult r = cli(with({"--json"}, c.args));
        const auto lines = json_lines(r.out);
        ASSERT_FALSE(lines.empty()) << r.err;
        if (lines.size() == 1) {
            EXPECT_EQ(r.exit_status, 13) << r.out;
            EXPECT_EQ(lines[0].at("message"), "I/O error: path contains invalid UTF-8 characters");
        } else {
            // Several inputs: each is refused on its own line, and the run counts them as failed.
            EXPECT_EQ(r.exit_status, 3) << r.out;
            for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_EQ(lines[i].at("message"), "I/O error: path contains invalid UTF-8 characters");
        }
        EXPECT_EQ(folder_names_if_any(c.folder), before);
    }
    EXPECT_EQ(data_leftovers(), std::vector<std::string>{});
}

// Failures name the entry and say what is wrong in the system's own words.
TEST_F(HostileRun, FailuresSayWhatIsWrongAndNameTheEntry) {
    const fs::path in = root() / "in";
    fs::create_directories(in);
    const std::string long_name(4000, 'n');
    kesra::test::write_zip(in / "file-then-folder.zip",
                           {{.name = "x", .content = "file\n"}, {.name = "x/y", .content = "below\n"}});
    kesra::test::write_zip(in / "folder-then-file.zip",
                           {{.name = "x/y", .content = "below\n"}, {.name = "x", .content = "file\n"}});
    kesra::test::write_zip(in / "long.zip", {{.name = long_name, .content = "long\n"}});
    copy_.write("in/a.txt", "some text\n");
    const auto made = run_command(
        "cd " + quoted(in) +
        " && bsdtar --format=newc -cf a.cpio a.txt && ar rc a.a a.txt && "
        "7zz a -bd -twim a.wim a.txt >/dev/null && bsdtar --format=xar -cf a.xar a.txt && lz4 -q a.txt a.txt.lz4");
    ASSERT_EQ(made.status, 0) << made.output;
    const fs::path zip = small_zip();

    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string code;
        std::string message;
    } cases[] = {
        {"a file, then a folder of its name",
         {"extract", "-i", (in / "file-then-folder.zip").string()},
         "UNSAFE_ARCHIVE",
         "unsafe archive: duplicate entry: x"},
        {"a folder, then a file of its name",
         {"extract", "-i", (in / "folder-then-file.zip").string()},
         "UNSAFE_ARCHIVE",
         "unsafe archive: duplicate entry: x"},
        {"a name too long",
         {"extract", "-i", (in / "long.zip").string()},
         "IO_ERROR",
         "I/O error: " + long_name + ": File name too long (os error 36)"},
        {"cpio",
         {"extract", "-i", (in / "a.cpio").string()},
         "UNSUPPORTED_FORMAT",
         "unsupported format: cpio (archive)"},
        {"ar",
         {"extract", "-i", (in / "a.a").string()},
         "UNSUPPORTED_FORMAT",
         "unsupported format: Unix Archiver (archive)"},
        {"WIM",
         {"extract", "-i", (in / "a.wim").string()},
         "UNSUPPORTED_FORMAT",
         "unsupported format: Windows Imaging Format (archive)"},
        {"XAR",
         {"extract", "-i", (in / "a.xar").string()},
         "UNSUPPORTED_FORMAT",
         "unsupported format: Extensible Archive (archive)"},
        {"lz4",
         {"extract", "-i", (in / "a.txt.lz4").string()},
         "UNSUPPORTED_FORMAT",
         "unsupported format: LZ4 (compressed file)"},
        {"backup import of a missing file",
         {"backup", "import", "-i", (in / "missing.backup").string()},
         "INPUT_NOT_FOUND",
         "input not found: " + (in / "missing.backup").string()},
        {"--only-newer without overwrite",
         {"extract", "-i", zip.string(), "--only-newer"},
         "INVALID_ARGUMENT",
         "invalid argument: --only-newer needs --on-conflict overwrite"},
        {"an empty --output",
         {"extract", "-i", zip.string(), "-o", ""},
         "INVALID_ARGUMENT",
         "invalid argument: --output is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = folder_names_if_any(in);
        const ProcessResult r = cli(with({"--json"}, c.args));
        ASSERT_FALSE(r.out.empty()) << r.err;
        const Json report = Json::parse(r.out);
        EXPECT_EQ(report.at("code"), c.code);
        EXPECT_EQ(report.at("message"), c.message);
        EXPECT_EQ(r.exit_status, report.at("exit_code")) << r.out;
        EXPECT_EQ(folder_names_if_any(in), before);
    }
}

} // namespace
