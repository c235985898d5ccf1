// Extraction through an outside tool, with the real 7zz on images genisoimage writes and 7z
// archives 7zz writes, and with a stand-in tool that runs a script of the test's choosing where a
// real tool cannot be made to misbehave on cue: chosen exit statuses and output, floods of output,
// children left behind, paths that must not be placed, writes outside its folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "archive/extract/external_source.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/space_claim.hpp"
#include "support/eventually.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/shell_command.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using test::read_tree;
using test::slurp;
using test::spit;

namespace {

using kesra::test::sh;
using kesra::test::q;

// Polls through eventually, since a killed process disappears a little after the signal. An empty
// stat file means the pid is gone from /proc. State Z after the name's closing bracket is a
// zombie, dead but not yet reaped by its parent, and counts as gone too.
bool process_gone(pid_t pid) {
    return test::eventually([&] {
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    });
}

// Fixture for runs against real or scripted tools. Results go to box_/out and staging folders sit
// beside it in box_, so an empty read_tree(box_) after a failure proves that neither a partial
// result nor a staging folder stayed behind.
class ExternalToolTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        fs::create_directories(box_);
        fs::create_directories(outside_);
        spit(src_ / "notes.txt", "quarterly notes\n");
        // The sizes matter to the first test: 200000 bytes here, 16 in notes.txt and 0 in
        // empty.txt are the totals it expects.
        spit(src_ / "sub" / "data.bin", test::random_bytes(200000, 7));
        spit(src_ / "sub" / "empty.txt", "");
        archive_ = dir_ / "disc.iso";
        spit(archive_, "the tool decides what this is");
    }

    // The stand-in under the tool's usual file name, running `script` in its staging folder.
    ToolRecord fake(const std::string& script, ToolId id = ToolId::seven_zip) {
        // The script sits beside the executable under the same name plus .sh. Calling fake again
        // replaces both files, so one test can run many scripts, and a changed executable gets its
        // original bytes back.
        const fs::path exe = dir_ / "bin" / std::string(tool_info(id).exe);
        fs::create_directories(exe.parent_path());
        fs::copy_file(KESRA_FAKE_TOOL, exe, fs::copy_options::overwrite_existing);
        // The marker assignment comes first so that any script can say "$marker" without knowing
        // the test's folder.
        spit(exe.string() + ".sh", "marker=" + q(marker_) + "\n" + script + "\n");
        return record_for(id, exe);
    }

    // Takes the pins from the executable as it is at this moment. The file must therefore be in
    // its final state before the call, and a later change makes the returned record stale, which
    // the pins test relies on.
    ToolRecord record_for(ToolId id, const fs::path& exe) {
        ToolRecord r;
        r.id = id;
        r.path = exe;
        r.pins = tool_record_build(tool_info(id), exe).value();
        // Both formats are enabled for whatever tool is given, so when UnRAR is refused for a disk
        // image the refusal comes from the catalogue and not from this list.
        r.formats = {ArchiveFormat::iso, ArchiveFormat::seven_zip};
        return r;
    }

    // The full route through extract_run, which picks the tool from o.external_tools. adjust runs
    // after the defaults are set, so a test can override any of them, the tool list included.
    Result<ExtractReport> run(const ToolRecord& record, const std::function<void(ExtractOptions&)>& adjust = {},
                              ArchiveFormat format = ArchiveFormat::iso) {
        ExtractOptions o;
        o.archive = archive_;
        o.dest = box_ / "out";
        o.external_tools = {record};
        if (adjust)
            adjust(o);
        return extract_run(ledger(), std::move(o), format, self_extractor_start, reporter_, cancel_);
    }

    // Past the dispatch, for formats the built-in sources read and for other timings.
    Result<ExtractReport> run_direct(const ToolRecord& record, ArchiveFormat format,
                                     const std::function<void(ExtractOptions&)>& adjust = {},
                                     const extract::ExternalTimings& timings = {}) {
        // No external_tools here: the record is handed straight to extract_external, so the choice
        // of tool by format is not part of what this route tests.
        ExtractOptions o;
        o.archive = archive_;
        o.dest = box_ / "out";
        if (adjust)
            adjust(o);
        SpaceClaimScope claim;
        const OverlayFinder overlay = self_extractor_start;
        // box_ is passed as the folder in which the staging folder is made, the same place the
        // full route uses for a destination of box_/out.
        extract::SourceCall call{ledger(), o, box_, reporter_, cancel_, format, overlay};
        return extract::extract_external(call, record, timings);
    }

    // Falls back to a static empty issue, so an error without one fails the comparison in a test
    // instead of dereferencing null. Use the result only while the error is alive.
    static const ArchiveIssue& issue(const CoreError& e) {
        static const ArchiveIssue none{};
        return e.archive_issue() ? *e.archive_issue() : none;
    }

    // These paths build on dir_ from the base class, which is constructed before them. src_, box_
    // and outside_ are separate trees, so a write into the wrong one shows up.
    fs::path src_ = dir_ / "src";
    fs::path box_ = dir_ / "box";
    fs::path outside_ = dir_ / "outside";
    fs::path marker_ = dir_ / "ran"; // the scripts run `touch "$marker"` where a run must not happen
    fs::path archive_;
    test::RecordingReporter reporter_;
    // Shared by all runs of a test. A test that sets it must clear it again before its next run.
    CancelFlag cancel_{false};
};

TEST_F(ExternalToolTest, Real7zzExtractsAnImageAndChecksPasswords) {
    // -R and -J add Rock Ridge and Joliet names, without which plain ISO 9660 names would not
    // match the source tree.
    ASSERT_EQ(sh("genisoimage -quiet -R -J -o " + q(archive_) + " " + q(src_)), 0);
    const ToolRecord seven = record_for(ToolId::seven_zip, "/usr/bin/7zz");
    auto r = run(seven);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_));
    EXPECT_EQ(r->tool, ToolId::seven_zip);
    EXPECT_EQ(r->integrity, Integrity::external);
    EXPECT_EQ(r->format, ArchiveFormat::iso);
    // Folders count as entries: notes.txt, sub, sub/data.bin and sub/empty.txt.
    EXPECT_EQ(r->entries, 4u);
    EXPECT_EQ(r->bytes, 200000u + 16u);
    // Progress is measured against the size of the archive, not of the files that come out, and
    // the total is announced once.
    EXPECT_EQ(reporter_.totals, std::vector<std::uint64_t>{fs::file_size(archive_)});

    archive_ = dir_ / "locked.7z";
    // Without a header encryption switch 7zz encrypts only the file data, so the names stay
    // readable and the password matters when the contents are unpacked.
    ASSERT_EQ(sh("cd " + q(src_) + " && 7zz a -psecret " + q(archive_) + " ."), 0);
    struct Case {
        std::optional<std::string> password;
        std::optional<ErrorCode> want;
    };
    // An empty want means that the extraction must succeed. No password and a wrong password are
    // different errors, because the first calls for asking and the second for asking again.
    const Case cases[] = {
        {std::nullopt, ErrorCode::NoPasswordCandidate}, {"wrong", ErrorCode::WrongPassword}, {"secret", std::nullopt}};
    for (const Case& c : cases) {
        // Removes the previous pass's result, the disk image's on the first pass, or the check for
        // an empty box_ would fail on old files.
        fs::remove_all(box_ / "out");
        r = run_direct(seven, ArchiveFormat::seven_zip, [&](ExtractOptions& o) {
            // With no password the option stays unset, which is not the same as setting an empty
            // one.
            if (c.password)
                o.password = SecretString(std::string_view(*c.password));
        });
        const std::string label = c.password.value_or("(none)");
        if (!c.want) {
            ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
            EXPECT_EQ(read_tree(box_ / "out"), read_tree(src_)) << label;
            continue;
        }
        ASSERT_FALSE(r.ok()) << label;
        EXPECT_EQ(r.error().code(), *c.want) << label << ": " << r.error().message();
        EXPECT_TRUE(read_tree(box_).empty()) << label;
    }
}

TEST_F(ExternalToolTest, OnlyAnEnabledToolThatTheCatalogueListsRuns) {
    // The record is valid and its pins match; only its absence from the enabled tools stops it.
    auto r = run(fake("touch \"$marker\""), [](ExtractOptions& o) { o.external_tools.clear(); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::UnsupportedFormat);
    // UnRAR enabled for disk images: the catalogue does not list it there.
    r = run(fake("touch \"$marker\"", ToolId::un_rar));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::UnsupportedFormat);
    // A record enabled for other formats only.
    ToolRecord other = fake("touch \"$marker\"");
    other.formats = {ArchiveFormat::lzh};
    r = run(other);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::UnsupportedFormat);
    // Nothing removes the marker between the three runs, so this one check covers them all.
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_TRUE(read_tree(box_).empty());
}

TEST_F(ExternalToolTest, PinsChangedStopTheJobBeforeAnythingRuns) {
    // Taken once, before any change, so its pins describe the untouched executable with no
    // companion beside it. Each pass runs with this same record.
    const ToolRecord record = fake("touch \"$marker\"; mkdir d; echo x > d/f");
    // One change per pass: a byte appended to the executable, a file added next to it, and the
    // executable deleted. The appended byte shows that the contents are compared, and the
    // companion that the neighbouring files are watched as well.
    const std::function<void()> changes[] = {
        [&] { std::ofstream(record.path, std::ios::app) << '\n'; },
        [&] { spit(record.path.parent_path() / "7z.so", "a companion now"); },
        [&] { fs::remove(record.path); },
    };
    for (const auto& change : changes) {
        // Called for its effect on disk, with the returned record dropped: it puts back the
        // executable that the previous pass altered or deleted. The companion needs its own
        // removal, which does nothing when the file is not there.
        fake("touch \"$marker\"; mkdir d; echo x > d/f");
        fs::remove(record.path.parent_path() / "7z.so");
        change();
        auto r = run(record);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::ExternalToolChanged);
        EXPECT_EQ(r.error().message(), "external tool changed since it was enabled: 7-Zip");
        EXPECT_FALSE(fs::exists(marker_));
        EXPECT_TRUE(read_tree(box_).empty());
    }
}

// How the tool ended decides the error; the message keeps the last four lines of output.
TEST_F(ExternalToolTest, ExitStatusesAndOutputsOfTheTool) {
    // Seven lines on standard output and three on standard error, with blank lines mixed in. The
    // expected message shows that both streams feed one sequence, blank lines are not counted, and
    // spaces and carriage returns are trimmed: the last four are out 7, err 8, err 9 and err 10.
    const std::string ten_lines =
        "for i in 1 2 3 4 5 6 7; do echo \"out $i\"; done; echo; printf '  err 8 \\r\\n' >&2; "
        "echo 'err 9' >&2; echo '' >&2; echo 'err 10' >&2; exit 2";
    // Prints one line of 500 zeros. The message keeps the first 400 characters and an ellipsis.
    const std::string long_line = "printf '%0500d\\n' 0; exit 1";
    struct Case {
        const char* label;
        ToolId tool;
        std::string script;
        std::optional<std::string> password;
        ErrorCode want;
        std::string message; // for EXTERNAL_TOOL_FAILED
    };
    // The same sign from a tool gives NoPasswordCandidate when no password was set and
    // WrongPassword when one was. For 7-Zip the sign is the word "password" in the output, in any
    // case and on either stream; for UnRAR exit status 11 is enough with no output at all. A
    // signal leaves no exit code to report.
    const Case cases[] = {
        {"ten lines", ToolId::seven_zip, ten_lines, std::nullopt, ErrorCode::ExternalTool,
         "external tool failed: 7-Zip stopped (exit code 2): out 7 / err 8 / err 9 / err 10"},
        {"signal", ToolId::seven_zip, "kill -9 $$", std::nullopt, ErrorCode::ExternalTool,
         "external tool failed: 7-Zip stopped (no exit code): no message"},
        {"long line", ToolId::seven_zip, long_line, std::nullopt, ErrorCode::ExternalTool,
         "external tool failed: 7-Zip stopped (exit code 1): " + std::string(400, '0') + "\u2026"},
        {"asks for a password", ToolId::seven_zip, "echo 'Enter PASSWORD:'; exit 2", std::nullopt,
         ErrorCode::NoPasswordCandidate, ""},
        {"refuses the password", ToolId::seven_zip, "echo 'Wrong password?' >&2; exit 2", "typed",
         ErrorCode::WrongPassword, ""},
        {"unrar 11", ToolId::un_rar, "exit 11", std::nullopt, ErrorCode::NoPasswordCandidate, ""},
        {"unrar 11 typed", ToolId::un_rar, "exit 11", "typed", ErrorCode::WrongPassword, ""},
        {"unrar 3", ToolId::un_rar, "echo 'CRC failed'; exit 3", std::nullopt, ErrorCode::ExternalTool,
         "external tool failed: UnRAR (RARLAB) stopped (exit code 3): CRC failed"},
        {"innounp encrypted", ToolId::inno_unp, "echo 'Password required'; exit 1", std::nullopt,
         ErrorCode::ExternalTool,
         "external tool failed: the installer is encrypted; innounp accepts a password only on its command "
         "line, which Kesra-ZIP does not use"},
        {"innounp typed", ToolId::inno_unp, "touch \"$marker\"", "typed", ErrorCode::ExternalTool,
         "external tool failed: innounp accepts a password only on its command line, which Kesra-ZIP does not use"},
    };
    for (const Case& c : cases) {
        // The format is nominal here. The dispatch would turn UnRAR away for a disk image, so
        // these cases have to take the direct route.
        auto r = run_direct(fake(c.script, c.tool), ArchiveFormat::iso, [&](ExtractOptions& o) {
            if (c.password)
                o.password = SecretString(std::string_view(*c.password));
        });
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error().code(), c.want) << c.label << ": " << r.error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message(), c.message) << c.label;
        }
        EXPECT_TRUE(read_tree(box_).empty()) << c.label;
    }
    // Only the last case's script touches the marker: a typed password must be turned down before
    // innounp starts, not after it fails.
    EXPECT_FALSE(fs::exists(marker_)) << "innounp ran with a password";
}

// Absolute paths after "--", whatever the request's path looks like; the password only on
// standard input, ended by a line feed.
TEST_F(ExternalToolTest, ArgumentsAndPassword) {
    // Writes one argument per line, then copies standard input until it ends. Both files land in
    // the staging folder and so reach out like extracted files. cat finishes only if the input is
    // closed, so a pipe left open would hang the run.
    const std::string record_args = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt; cat > stdin.txt";
    const fs::path before = fs::current_path();
    // Makes the relative "disc.iso" below name the real archive. The old folder is restored before
    // the first ASSERT, which would leave the test early and strand later tests in a folder that
    // is going away.
    fs::current_path(dir_.path());
    auto r = run(fake(record_args), [](ExtractOptions& o) {
        o.archive = "disc.iso";
        o.password = SecretString(std::string_view("se cret"));
    });
    fs::current_path(before);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string args = slurp(box_ / "out" / "args.txt");
    const std::string staging_prefix = (box_ / ".kesrazip-staging-").string();
    // A find result of 0 means "starts with", so this pins the switches and their order. Only the
    // fixed beginning of the staging folder's name can be compared.
    EXPECT_EQ(args.find("x\n-bd\n-bsp0\n-bso1\n-bse2\n-aos\n-sns-\n-o" + staging_prefix), 0u) << args;
    EXPECT_NE(args.find("\n--\n" + archive_.string() + "\n"), std::string::npos) << args;
    EXPECT_EQ(args.find("se cret"), std::string::npos);
    EXPECT_EQ(slurp(box_ / "out" / "stdin.txt"), "se cret\n");

    fs::remove_all(box_ / "out");
    r = run_direct(fake(record_args, ToolId::un_rar), ArchiveFormat::iso);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string unrar = slurp(box_ / "out" / "args.txt");
    // No password was set, so UnRAR gets -p-, which keeps it from asking, and its standard input
    // is empty. The destination is its last argument.
    EXPECT_EQ(unrar.find("x\n-o-\n-idcdp\n-p-\n--\n" + archive_.string() + "\n" + staging_prefix), 0u) << unrar;
    EXPECT_EQ(unrar.back(), '\n');
    // The closing slash is what makes UnRAR take the last argument as a folder and not as a file
    // to pick from the archive.
    EXPECT_EQ(unrar.substr(unrar.size() - 2), "/\n");
    EXPECT_EQ(slurp(box_ / "out" / "stdin.txt"), "");
}

// A verbose tool is drained past what is kept, so it never dies of a closed pipe; what it leaves
// running in its group is killed, and a child that escaped the group costs at most 3 seconds.
TEST_F(ExternalToolTest, FloodsOfOutputAndChildrenLeftBehind) {
    // 70000 bytes are more than the 65536 a Linux pipe holds by default, so an unread stream would
    // block the script. The status of each pipeline is that of tr, the command writing to the
    // tool's output, and it would not be 0 had the reader closed its end.
    auto r = run(fake("head -c 70000 /dev/zero | tr '\\0' x; echo \"$?\" > status.txt; "
                      "head -c 70000 /dev/zero | tr '\\0' y >&2; echo \"$?\" >> status.txt"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(slurp(box_ / "out" / "status.txt"), "0\n0\n");

    fs::remove_all(box_ / "out");
    auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipes and keeps them open. Waiting for end of file
    // alone would take 30 seconds, so finishing within 3 shows that the group was killed.
    r = run(fake("sleep 30 & echo $! > pid.txt; echo started"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(process_gone(std::stoi(slurp(box_ / "out" / "pid.txt"))));

    fs::remove_all(box_ / "out");
    start = std::chrono::steady_clock::now();
    // setsid moves the child to a session and group of its own, out of reach of the group kill,
    // while it still holds standard output. exec keeps the pid it wrote down, and the 0.2 seconds
    // give it time to write pid.txt before the tool exits.
    r = run(fake("setsid sh -c 'echo $$ > pid.txt; exec sleep 8' 2>/dev/null & sleep 0.2; echo started; exit 0"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok()) << r.error().message();
    const pid_t escaped = std::stoi(slurp(box_ / "out" / "pid.txt"));
    ::kill(escaped, SIGKILL);
    // The lower bound shows that the wait for the open pipe ran its full course. The upper one
    // lies below the child's 8 seconds, so the run cannot have waited for it to end.
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(7));
}

TEST_F(ExternalToolTest, ProducedPathsAreCheckedBeforeAnythingIsPlaced) {
    struct Case {
        const char* label;
        std::string script;
        IssueReason reason;
        std::string message; // its beginning
    };
    // Each script exits with 0, so the refusal comes from the check on the produced tree and not
    // from the tool's status. aux.txt shows that an extension does not free a device name. Octal
    // 377 is a byte that never occurs in UTF-8 and is shown as U+FFFD. A question mark is legal on
    // Linux but not in a Windows file name.
    const Case cases[] = {
        {"symbolic link", "mkdir d; ln -s /etc d/etc", IssueReason::link, "link or junction: d/etc"},
        {"hard link", "echo a > one; ln one two", IssueReason::link, "hard link: "}, // either of the pair
        {"device name", "mkdir d; echo a > d/aux.txt", IssueReason::reserved_name, "reserved device name: aux.txt"},
        {"not UTF-8", "echo a > \"$(printf 'bad\\377')\"", IssueReason::reserved_name, "invalid file name: bad\uFFFD"},
        {"odd character", "echo a > 'what?'", IssueReason::reserved_name, "invalid character in file name: what?"},
    };
    for (const Case& c : cases) {
        auto r = run(fake(c.script));
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error().code(), ErrorCode::UnsafeArchive) << c.label;
        EXPECT_EQ(issue(r.error()).reason, c.reason) << c.label;
        EXPECT_EQ(issue(r.error()).message.rfind(c.message, 0), 0u) << c.label << ": " << issue(r.error()).message;
        EXPECT_TRUE(read_tree(box_).empty()) << c.label;
    }
}

TEST_F(ExternalToolTest, WritesOutsideTheStagingFolderAreRefused) {
    if (!tool_write_confinement_supported())
        GTEST_SKIP() << "this kernel has no Landlock, so a tool's writes cannot be confined here";
    // Tries three ways out: up one level into box_, an absolute path into outside_, and a file in
    // dir_. The refused commands do not end the script, and its last one writes inside the staging
    // folder, so it exits with 0 and the run succeeds with d/in.txt alone.
    const std::string escape = "echo x > ../escaped.txt; echo y > " + q(outside_ / "escaped.txt") + "; touch " +
                               q(dir_ / "escaped.txt") + "; mkdir d; echo in > d/in.txt";
    auto r = run(fake(escape));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_tree(box_),
              (std::map<std::string, std::string>{{"out", "<dir>"}, {"out/d", "<dir>"}, {"out/d/in.txt", "in\n"}}));
    EXPECT_TRUE(fs::is_empty(outside_));
    EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));

    // Through a link of its own making: the write is refused, and so is the link.
    fs::remove_all(box_ / "out");
    // exit 0 hides the failed write from the status, so the error that follows can only come from
    // the link itself.
    r = run(fake("ln -s " + q(outside_) + " lnk; echo z > lnk/through.txt; exit 0"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(issue(r.error()).reason, IssueReason::link);
    EXPECT_TRUE(fs::is_empty(outside_));
    EXPECT_TRUE(read_tree(box_).empty());
}

// The limits hold while the tool runs, and stop it early.
TEST_F(ExternalToolTest, LimitsCancelAndTheClockStopARunningTool) {
    // The file passes the limits at once and the script then sleeps for 30 seconds. Ending within
    // the 10 seconds allowed below proves that the limit was applied while the tool ran.
    const std::string grow = "head -c 3000000 /dev/zero > big; sleep 30";
    // The closing sleep keeps the tool alive long enough for its eight files to be counted during
    // the run.
    const std::string many = "for i in 1 2 3 4 5 6 7 8; do echo $i > f$i; done; sleep 1";
    struct Case {
        const char* label;
        std::string script;
        std::function<void(ExtractOptions&)> adjust;
        bool confirm;
        ErrorCode want;
        std::optional<IssueReason> reason;
    };
    // 3000000 bytes from a 29-byte archive are far beyond a ratio of 1, and above the limit of
    // 2000000. Eight files exceed the five allowed, but that limit may be lifted by an answer, so
    // with confirm false it ends as TooManyEntries and carries no archive issue.
    const Case cases[] = {
        {"ratio", grow, [](ExtractOptions& o) { o.max_ratio = 1; }, false, ErrorCode::UnsafeArchive,
         IssueReason::ratio},
        {"size", grow, [](ExtractOptions& o) { o.max_bytes = 2000000; }, false, ErrorCode::UnsafeArchive,
         IssueReason::size_limit},
        {"entries", many, [](ExtractOptions& o) { o.max_entries = 5; }, false, ErrorCode::TooManyEntries, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case, so the confirms checked after the loop belong to the
        // last case alone.
        reporter_ = {};
        reporter_.confirm_answer = c.confirm;
        const auto start = std::chrono::steady_clock::now();
        auto r = run(fake(c.script), c.adjust);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.label;
        EXPECT_EQ(r.error().code(), c.want) << c.label << ": " << r.error().message();
        if (c.reason) {
            EXPECT_EQ(issue(r.error()).reason, *c.reason) << c.label;
        }
        EXPECT_TRUE(read_tree(box_).empty()) << c.label;
    }
    // The question carries the limit, 5, and false because the count is not final while the tool
    // still writes. A package whose tables give the exact number asks with that number and true.
    EXPECT_EQ(reporter_.confirms, (std::vector<std::pair<std::uint64_t, bool>>{{5, false}}));

    // Asked once, answered yes: the rest goes through.
    reporter_ = {};
    reporter_.confirm_answer = true;
    auto r = run(fake(many), [](ExtractOptions& o) { o.max_entries = 5; });
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->entries, 8u);
    EXPECT_EQ(reporter_.confirms, (std::vector<std::pair<std::uint64_t, bool>>{{5, false}}));

    // Cancelled while it runs.
    fs::remove_all(box_ / "out");
    // Raises the flag from another thread, well into the script's 30-second sleep, so the run has
    // to notice it while waiting for the tool.
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        cancel_.store(true);
    });
    r = run(fake("echo $$ > pid.txt; sleep 30"));
    // Join first, then clear: a store arriving after the reset would cancel the next run.
    canceller.join();
    cancel_.store(false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_TRUE(read_tree(box_).empty());

    // Over the wall-clock limit.
    extract::ExternalTimings quick;
    // The limit of one second also explains the expected message: whole minutes are reported, and
    // 1 second is 0 of them. The short poll lets the run notice the limit soon after it passes.
    quick.wall_limit = std::chrono::seconds(1);
    quick.poll = std::chrono::milliseconds(100);
    r = run_direct(fake("sleep 30"), ArchiveFormat::iso, {}, quick);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::ExternalTool);
    EXPECT_EQ(r.error().message(), "external tool failed: stopped after 0 minutes without finishing");
    EXPECT_TRUE(read_tree(box_).empty());
}

} // namespace
