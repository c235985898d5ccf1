// The built program under conditions a careless caller or an attacker makes: closed standard
// streams, signals mid-job, a crash and recovery from another folder, control characters in
// stored texts, thousands of search words, hostile backup files, a file just under 4 GiB, inputs
// that vanish mid-run, a full standard output and an output name the file system cannot take.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_sandbox.hpp"
#include "output_capture.hpp"
#include "support/eventually.hpp"
#include "support/pdf_samples.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

constexpr std::uintmax_t kBigSparse = std::uintmax_t{4} << 30;

// A file of `size` bytes that takes no room on disk: reading it gives zeros.
fs::path sparse_file(const fs::path& path, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, size);
    return path;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return kesra::test::eventually(done, limit, std::chrono::milliseconds(5));
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.push_back(e.path());
    return out;
}

bool has_part_file(const fs::path& folder) {
    for (const auto& p : files_in(folder))
        if (p.filename().string().starts_with(".kesrazip-") && p.extension() == ".part")
            return true;
    return false;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(private_keyring().ready()) << private_keyring().error();
        fs::create_directories(cli_.root() / "out");
    }

    fs::path out() const { return cli_.root() / "out"; }
    fs::path journals() const { return cli_.data() / "work"; }

    // Every record, newest first, as search --json gives them.
    nlohmann::json records() const {
        const auto r = cli_.run({"--json", "search", ""});
        EXPECT_EQ(r.exit_status, 0) << r.err << r.out;
        return r.exit_status == 0 ? nlohmann::json::parse(r.out).at("results") : nlohmann::json::array();
    }

    // Starts a compress of a large input and waits until its temporary file is there.
    kesra::test::StartedProcess start_big_compress(std::vector<std::string> extra_inputs = {},
                                                   std::uintmax_t size = kBigSparse) {
        const fs::path big = sparse_file(cli_.root() / "in/big.bin", size);
        std::vector<std::string> args{"--json", "compress", "-i", big.string()};
        for (auto& input : extra_inputs) {
            args.push_back("-i");
            args.push_back(std::move(input));
        }
        args.push_back("--out-dir");
        args.push_back(out().string());
        auto started = cli_.start(args);
        EXPECT_TRUE(wait_for([&] { return has_part_file(out()); })) << "no .part file appeared";
        return started;
    }

    InstalledCli cli_;
};

// With 0, 1 or 2 closed at the start, no file the program opens may take its number: results and
// passwords never land in the --log file, a closed standard input is the end of input, and a
// closed standard output fails the run (its results were printed nowhere).
TEST_F(Hostile, ClosedStandardStreamsNeverLeakIntoTheLogFile) {
    const std::string password = "S3cret-pw-4711";
    const auto input = cli_.write("in/f.txt", "some text");
    auto made = cli_.run({"--json", "compress", "-i", input.string(), "--out-dir", out().string(), "--pass-stdin"},
                         password + "\n");
    ASSERT_EQ(made.exit_status, 0) << made.err << made.out;
    const std::string id = nlohmann::json::parse(made.out).at("id");

    struct Case {
        const char* what;
        int closed;
        bool log;
        std::vector<std::string> args;
        int status;
        std::size_t log_lines;
    };
    const std::vector<std::string> compress{"compress",     "-i",           input.string(),    "--out-dir",
                                            out().string(), "--pass-stdin", "--print-password"};
    const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"stdout closed, compress, log", 1, true, with({"--json"}, compress), 13, 2},
        {"stdout closed, reveal, log", 1, true, {"reveal", id}, 13, 2},
        {"stdout closed, compress", 1, false, with({"--json"}, compress), 13, 0},
        // Text mode: the status warnings go to standard error.
        {"stderr closed, compress, log", 2, true, compress, 0, 1},
        {"stderr closed, compress", 2, false, compress, 0, 0},
        {"stdin closed, compress, log", 0, true, with({"--json"}, compress), 2, 1},
        {"stdin closed, compress", 0, false, compress, 2, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path log = cli_.root() / ("run" + std::to_string(++n) + ".log");
        std::vector<std::string> args = c.args;
        if (c.log)
            args.insert(args.begin(), {"--log", log.string()});
        ProcessOptions options;
        options.closed = {c.closed};
        const ProcessResult r = cli_.run_with(args, c.closed == 0 ? "" : password + "\n", options);
        EXPECT_EQ(r.exit_status, c.status) << r.err << r.out;
        if (c.closed == 0 && c.status == 2) {
            const std::string said =
                r.out.empty() ? r.err : nlohmann::json::parse(r.out).at("message").get<std::string>();
            EXPECT_NE(said.find("expected a password on stdin"), std::string::npos) << said;
        }
        const std::string logged = c.log ? read_file(log) : "";
        EXPECT_EQ(logged.find(password), std::string::npos) << logged;
        EXPECT_EQ(logged.find("warning:"), std::string::npos) << logged;
        std::vector<nlohmann::json> lines;
        EXPECT_NO_THROW(lines = json_lines(logged)) << logged;
        EXPECT_EQ(lines.size(), c.log_lines) << logged;
    }
}

// SIGINT (twice, the second during the clean-up), SIGTERM and SIGHUP stop the job: CANCELLED (50),
// no temporary file, no journal, the record failed, and no archive at all for 7zz to see.
TEST_F(Hostile, SignalsCancelTheJobAndCleanUp) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        auto started = start_big_compress();
        ASSERT_EQ(::kill(started.pid, sig), 0);
        if (sig == SIGINT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::kill(started.pid, SIGINT);
        }
        const ProcessResult r = kesra::test::finish_process(started);
        ASSERT_EQ(r.exit_status, 50) << "signal " << r.signal << "\n" << r.err << r.out;
        const auto report = nlohmann::json::parse(r.out);
        EXPECT_EQ(report.at("code"), "CANCELLED");
        EXPECT_TRUE(files_in(out()).empty()) << files_in(out()).front();
        EXPECT_TRUE(files_in(journals()).empty()) << files_in(journals()).front();
        const auto found = records();
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].at("status"), "failed") << found[0].dump();
    }
}

// A cancelled --each makes no more archives after the one it stopped.
TEST_F(Hostile, ASignalEndsCompressEachAfterTheCancelledItem) {
    sparse_file(cli_.root() / "items/a.bin", kBigSparse);
    sparse_file(cli_.root() / "items/b.bin", kBigSparse);
    auto started = cli_.start({"--json", "compress", "--each", "-i", (cli_.root() / "items").string(), "--out-dir",
                               out().string()});
    ASSERT_TRUE(wait_for([&] { return has_part_file(out()); }));
    ASSERT_EQ(::kill(started.pid, SIGTERM), 0);
    const ProcessResult r = kesra::test::finish_process(started);
    ASSERT_EQ(r.exit_status, 50) << r.err << r.out;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].at("input"), (cli_.root() / "items/a.bin").string());
    EXPECT_EQ(lines[0].at("code"), "CANCELLED");
    EXPECT_EQ(lines[1].at("code"), "CANCELLED");
    EXPECT_TRUE(files_in(out()).empty());
    EXPECT_EQ(records().size(), 1u);
}

// A job that died leaves a journal naming its temporary file; recovery run from another folder
// finds that file, because journals and records hold absolute paths.
TEST_F(Hostile, JournalsAndRecordsHoldAbsolutePaths) {
    cli_.write("in/f.txt", "some text");
    ProcessOptions here;
    here.cwd = cli_.root();
    auto r = cli_.run_with({"--json", "compress", "-i", "in/f.txt", "--out-dir", "out"}, "", here);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const fs::path output = nlohmann::json::parse(r.out).at("output").get<std::string>();
    EXPECT_EQ(output.parent_path(), out());
    auto found = records();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("source_path"), (cli_.root() / "in/f.txt").string());
    EXPECT_EQ(found[0].at("output_path"), output.string());

    // Killed mid-job, from the sandbox with a relative output folder.
    sparse_file(cli_.root() / "in/big.bin", kBigSparse);
    auto started = cli_.start({"compress", "-i", "in/big.bin", "--out-dir", "out"}, here);
    fs::path journal;
    ASSERT_TRUE(wait_for([&] {
        // Not while the journal is rewritten: only the renamed file counts.
        for (const auto& j : files_in(journals()))
            if (j.extension() == ".json" && read_file(j).find(".part") != std::string::npos) {
                journal = j;
                return true;
            }
        return false;
    }));
    ::kill(started.pid, SIGKILL);
    r = kesra::test::finish_process(started);
    ASSERT_EQ(r.signal, SIGKILL);
    EXPECT_NE(read_file(journal).find((out() / ".kesrazip-").string()), std::string::npos) << read_file(journal);
    ASSERT_TRUE(has_part_file(out()));

    ProcessOptions elsewhere;
    fs::create_directories(cli_.root() / "elsewhere");
    elsewhere.cwd = cli_.root() / "elsewhere";
    r = cli_.run_with({"status"}, "", elsewhere);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(has_part_file(out())) << read_file(journal) << r.out << r.err;
    EXPECT_FALSE(fs::exists(journal));
}

// Names given relative to the working folder, "." parts and all, are printed and recorded without
// them: "memo.pdf" from its folder is that folder's memo_暗号化.pdf, not ".../docs/./memo_暗号化.pdf".
TEST_F(Hostile, PrintedPathsHoldNoDotParts) {
    cli_.write("docs/memo.pdf", kesra::test::sample_pdf());
    cli_.write("docs/notes/f.txt", "some text");
    ProcessOptions in_docs;
    in_docs.cwd = cli_.root() / "docs";
    auto r = cli_.run_with({"pdf", "encrypt", "-i", "memo.pdf", "--no-print"}, "", in_docs);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_TRUE(r.out.starts_with("encrypted " + (cli_.root() / "docs/memo_暗号化.pdf").string() + " (1 page)\n"))
        << r.out;
    r = cli_.run_with({"pdf", "decrypt", "-i", "./memo_暗号化.pdf", "--out-dir", "."}, "", in_docs);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_TRUE(r.out.starts_with("wrote " + (cli_.root() / "docs/memo_暗号化_解除.pdf").string() + " ")) << r.out;
    r = cli_.run_with({"--json", "compress", "-i", "./notes/.", "--out-dir", "./."}, "", in_docs);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const fs::path output = nlohmann::json::parse(r.out).at("output").get<std::string>();
    EXPECT_EQ(output.parent_path(), cli_.root() / "docs");
    for (const auto& record : records()) {
        EXPECT_EQ(record.at("output_path").get<std::string>().find("/./"), std::string::npos) << record.dump();
        EXPECT_EQ(record.at("source_path").get<std::string>().find("/."), std::string::npos) << record.dump();
    }
}

// Text output shows stored texts escaped: a note cannot clear the screen or split a result line.
// JSON output keeps them exact.
TEST_F(Hostile, StoredTextsAreEscapedInTextOutputOnly) {
    const auto input = cli_.write("in/f.txt", "some text");
    const std::string note = "\x1b[2J\x1b[Hfake line\nsecond\xe2\x80\xae";
    auto r = cli_.run({"compress", "-i", input.string(), "--out-dir", out().string(), "--note", note});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    r = cli_.run({"search", "fake"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("\\u{001B}[2J\\u{001B}[Hfake line\\u{000A}second\\u{202E}"), std::string::npos) << r.out;

    r = cli_.run({"--json", "search", "fake"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("results").at(0).at("note"), note);
}

// Ten thousand search words, short and long, are one query that works.
TEST_F(Hostile, TenThousandSearchWordsAreOneQuery) {
    const auto input = cli_.write("in/f.txt", "some text");
    auto r = cli_.run(
        {"--json", "compress", "-i", input.string(), "--out-dir", out().string(), "--note", "ab cd quarterly"});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    std::string short_words;
    std::string distinct_short;
    std::string long_words;
    for (int i = 0; i < 10000; ++i) {
        short_words += i % 2 ? "ab " : "cd ";
        distinct_short += std::string{static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26)} + " ";
        long_words += "word" + std::to_string(i) + " ";
    }
    r = cli_.run({"--json", "search", short_words});
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("results").size(), 1u);
    for (const std::string* query : {&distinct_short, &long_words}) {
        r = cli_.run({"--json", "search", *query});
        ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
        EXPECT_TRUE(nlohmann::json::parse(r.out).at("results").empty());
    }
}

// backup import looks at a file before it reads it whole or derives anything: special files, files
// larger than a backup can be, a wrong magic and key-derivation costs above ours are refused at
// once and in little memory.
TEST_F(Hostile, BackupImportRefusesHostileFilesBeforeReadingThem) {
    const fs::path fifo = cli_.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string header = "KRBK";
    header += std::string("\x01\x00", 2);
    header += std::string("\x00\x00\x10\x00", 4); // m = 1 GiB
    header += std::string("\x01\x00\x00\x00", 4); // t = 1
    header += std::string("\x10\x00\x00\x00", 4); // p = 16
    header += std::string(28 + 100, 'x');
    const auto greedy = cli_.write("greedy.backup", header);

    struct Case {
        const char* what;
        fs::path file;
        const char* says;
    };
    const Case cases[] = {
        {"a character device", "/dev/zero", "not a regular file"},
        {"a FIFO", fifo, "not a regular file"},
        {"too large", sparse_file(cli_.root() / "huge.backup", (std::uintmax_t{4} << 30) + 1), "larger than 4 GiB"},
        {"no magic", sparse_file(cli_.root() / "zeros.backup", 300u << 20), "not a Kesra-ZIP backup file"},
        {"costly key derivation", greedy, "unsupported key-derivation parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Before the checks, /dev/zero and the FIFO were read for ever.
        ProcessOptions options;
        const std::vector<std::string> args{"/usr/bin/timeout", "-s",     "KILL",   "60", KESRA_CLI_PATH,
                                            "--json",           "backup", "import", "-i", c.file.string()};
        auto vars = cli_.env();
        options.extra_env = vars;
        const ProcessResult r = kesra::test::finish_process(
            kesra::test::start_process(args.front(), {args.begin() + 1, args.end()}, options), "passphrase-123\n");
        ASSERT_EQ(r.exit_status, 40) << r.err << r.out;
        const auto report = nlohmann::json::parse(r.out);
        EXPECT_NE(report.at("message").get<std::string>().find(c.says), std::string::npos) << r.out;
        EXPECT_LT(r.max_rss_kib, 100 * 1024) << "peak memory in KiB";
    }
}

// The restore's key and snapshot, and a portable copy's key file, are looked at before they are
// read: a FIFO with no writer is refused at once instead of waited on, and a large file that is
// not what it should be is refused after its first bytes, in little memory.
TEST_F(Hostile, RestoreFilesAndThePortableKeyAreLookedAtBeforeTheyAreRead) {
    const fs::path key = cli_.root() / "ledger.kesrakey";
    auto made = cli_.run({"recovery-key", "export", "-o", key.string()}, "passphrase-123\n");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const fs::path snaps = cli_.root() / "snaps";
    cli_.write_settings({{"backup", {{"auto_dir", snaps.string()}}}});
    made = cli_.run({"compress", "-i", cli_.write("in/a.txt", "a").string(), "--out-dir", out().string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto names = kesra::test::snapshot_names(snaps);
    ASSERT_FALSE(names.empty());
    const fs::path snapshot = snaps / names.back();

    const fs::path fifo = cli_.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = sparse_file(cli_.root() / "big.bin", 300u << 20);
    struct Case {
        const char* what;
        fs::path key;
        fs::path snapshot;
        const char* says;
    };
    const Case cases[] = {
        {"the key a FIFO", fifo, snapshot, "not a Kesra-ZIP recovery key file (not a regular file)"},
        {"the key a large file", big, snapshot, "not a Kesra-ZIP recovery key file"},
        {"the snapshot a FIFO", key, fifo, "not a Kesra-ZIP snapshot (not a regular file)"},
        {"the snapshot a large file", key, big, "the key does not open this ledger snapshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessOptions options;
        options.extra_env = cli_.env();
        const std::vector<std::string> args{"/usr/bin/timeout", "-s", "KILL",          "60",
                                            KESRA_CLI_PATH,     "--json", "backup",     "restore",
                                            "--key",            c.key.string(), "--snapshot", c.snapshot.string(),
                                            "--replace"};
        const ProcessResult r = kesra::test::finish_process(
            kesra::test::start_process(args.front(), {args.begin() + 1, args.end()}, options), "passphrase-123\n");
        ASSERT_EQ(r.exit_status, 40) << r.err << r.out;
        EXPECT_EQ(nlohmann::json::parse(r.out).at("message"), std::string("backup error: ") + c.says);
        EXPECT_LT(r.max_rss_kib, 100 * 1024) << "peak memory in KiB";
    }
    EXPECT_EQ(records().size(), 1u) << "the ledger stays as it was";

    // A portable copy whose key file is a FIFO: every command that unlocks gives up at once.
    kesra::test::PortableCli copy;
    fs::create_directories(copy.data());
    const fs::path key_fifo = copy.data() / "kesra.key";
    ASSERT_EQ(::mkfifo(key_fifo.c_str(), 0600), 0);
    ProcessOptions options;
    options.extra_env = copy.env();
    const std::vector<std::string> args{"/usr/bin/timeout", "-s", "KILL", "60", KESRA_CLI_PATH, "--json",
                                        "--unlock-stdin", "status"};
    const ProcessResult r = kesra::test::finish_process(
        kesra::test::start_process(args.front(), {args.begin() + 1, args.end()}, options), "p\n");
    // As a damaged key file: it does not unlock (not the timeout's 137 after a wait).
    EXPECT_EQ(r.exit_status, 33) << r.err << r.out;
}

// Folders in the settings that are no absolute paths (written by hand or by an older release) are
// not used: the archive goes beside its input, no snapshot lands in the working folder, and the
// result's warnings name them. An import that carries one is refused and changes nothing.
TEST_F(Hostile, SettingsFoldersThatAreNoAbsolutePathsAreNotUsed) {
    const fs::path work = cli_.root() / "work-dir";
    fs::create_directories(work);
    cli_.write_settings({{"output", {{"location", "folder"}, {"folder", "rel-out"}}},
                         {"backup", {{"auto_dir", "snaps"}}},
                         {"extract", {{"last_ask_dir", "/home/u/../../etc"}}}});
    const fs::path input = cli_.write("in/x.txt", "x");
    ProcessOptions options;
    options.cwd = work;
    const ProcessResult r = kesra::test::finish_process(cli_.start({"--json", "compress", "-i", input.string()}, options));
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const auto made = nlohmann::json::parse(r.out);
    EXPECT_EQ(fs::path(made.at("output").get<std::string>()).parent_path(), input.parent_path());
    EXPECT_TRUE(files_in(work).empty());
    const std::string warning = "SETTINGS_FOLDER_IGNORED: settings.json holds folders that are not absolute paths or "
                                "go up through `..`, and they are not used: output.folder, backup.auto_dir, "
                                "extract.last_ask_dir";
    EXPECT_NE(std::find(made.at("warnings").begin(), made.at("warnings").end(), warning), made.at("warnings").end())
        << r.out;

    const std::string settings_before = read_file(cli_.data() / "settings.json");
    const fs::path imported = cli_.write(
        "import.json", R"({"format": "kesrazip-settings", "export_version": 1, "settings": {"extract": {"folder": "x"}}})");
    const auto refused = cli_.run({"--json", "settings", "import", "-i", imported.string()});
    EXPECT_EQ(refused.exit_status, 2) << refused.err << refused.out;
    EXPECT_EQ(nlohmann::json::parse(refused.out).at("message"),
              "invalid argument: extract.folder must be an absolute path");
    EXPECT_EQ(read_file(cli_.data() / "settings.json"), settings_before);
}

// A file just under 4 GiB, stored with AES, grows past 4 GiB in the archive: its entry is marked
// large from the start, and 7zz reads it back.
TEST_F(Hostile, SlowAFileJustUnder4GibIsMarkedLargeWhenItsArchiveEntryCanReach4Gib) {
    const fs::path big = sparse_file(cli_.root() / "in/nearly.bin", 4294967285u);
    auto r = cli_.run({"--json", "compress", "-i", big.string(), "--out-dir", out().string(), "--level", "store",
                       "--no-verify", "--print-password"});
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const auto made = nlohmann::json::parse(r.out);
    const fs::path archive = made.at("output").get<std::string>();
    EXPECT_GT(fs::file_size(archive), 4294967295u);
    EXPECT_EQ(seven_test(archive, made.at("password")), 0);
}

// An input that cannot be opened when its turn comes is named in the error.
TEST_F(Hostile, AnInputThatVanishesMidRunIsNamedInTheError) {
    const auto later = cli_.write("in/later.txt", "gone before its turn");
    // The big input comes first and takes long enough to remove the other one meanwhile.
    auto started = start_big_compress({later.string()}, std::uintmax_t{1} << 30);
    fs::remove(later);
    const ProcessResult r = kesra::test::finish_process(started);
    ASSERT_EQ(r.exit_status, 13) << r.err << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("message"),
              "I/O error: " + later.string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(files_in(out()).empty());

    if (::geteuid() != 0) {
        const auto locked = cli_.write("dir/locked.txt", "x");
        fs::permissions(locked, fs::perms::none);
        const auto denied =
            cli_.run({"--json", "compress", "-i", (cli_.root() / "dir").string(), "--out-dir", out().string()});
        EXPECT_EQ(denied.exit_status, 13);
        EXPECT_NE(denied.out.find(locked.string() + ": Permission denied"), std::string::npos) << denied.out;
    }
}

// Results that cannot be written to standard output end the run with IO_ERROR, once the job's
// own results are in the ledger.
TEST_F(Hostile, AFullStandardOutputIsAnIoError) {
    const auto input = cli_.write("in/f.txt", "some text");
    ProcessOptions full;
    full.out_file = "/dev/full";
    const std::vector<std::vector<std::string>> commands = {
        {"compress", "-i", input.string(), "--out-dir", out().string()},
        {"search", ""},
        {"--json", "search", ""},
        {"--version"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const ProcessResult r = cli_.run_with(args, "", full);
        EXPECT_EQ(r.exit_status, 13) << r.err;
        EXPECT_NE(r.err.find("error: I/O error: standard output: "), std::string::npos) << r.err;
    }
    const auto found = records();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("status"), "ok");
}

// An output name longer than the file system takes is refused before anything is written.
TEST_F(Hostile, AnOverLongOutputNameIsRefusedBeforeCompressing) {
    const auto input = cli_.write("in/f.txt", "some text");
    const fs::path target = out() / (std::string(300, 'n') + ".zip");
    const auto r = cli_.run({"--json", "compress", "-i", input.string(), "-o", target.string()});
    ASSERT_EQ(r.exit_status, 2) << r.err << r.out;
    EXPECT_NE(r.out.find("output name too long"), std::string::npos) << r.out;
    EXPECT_TRUE(files_in(out()).empty());
    EXPECT_TRUE(records().empty());
}

} // namespace
