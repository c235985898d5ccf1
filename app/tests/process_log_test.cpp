/*
 * Checks the process log's line format, its escaping, its rotation and its refusal to write
 * outside the data folder. The format tests look at the string process_log_line returns; the
 * others call append_process_log_in on a fresh temporary folder and read logs/process.log back.
 * Rotation moves a full log to logs/process.log.1, so tests that cross the limit look at both
 * names. The tests share no state and can run in any order.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "state/process_log.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

TEST(ProcessLog, LineHasMillisPidEventAndDetail) {
    EXPECT_EQ(process_log_line(1700000000123, 42, "start", "flags=[] paths=0"),
              "1700000000123 pid=42 start flags=[] paths=0\n");
}

TEST(ProcessLog, ControlCharactersInTheDetailCannotForgeLines) {
    // The detail holds a newline, a tab, an escape byte and a backslash. The backslash is doubled
    // so that a literal backslash followed by n cannot be confused with an escaped newline.
    const std::string forged = process_log_line(1, 2, "forwarded", "a\n3 pid=4 exit idle, no window\tb\x1b\\c");
    EXPECT_EQ(forged, "1 pid=2 forwarded a\\n3 pid=4 exit idle, no window\\tb\\x1b\\\\c\n");
    EXPECT_EQ(test::lines_of(forged).size(), 1u);
}

TEST(ProcessLog, AppendsLinesUnderLogsOfTheDataFolder) {
    test::TempDir dir;
    append_process_log_in(dir.path(), "start", "flags=[] paths=0");
    append_process_log_in(dir.path(), "exit", "process ends");
    const auto lines = test::lines_of(test::slurp(dir / "logs/process.log"));
    ASSERT_EQ(lines.size(), 2u);
    // The spaces on both sides make the match exact: pid 42 does not match inside 421.
    const std::string pid = " pid=" + std::to_string(::getpid()) + " ";
    EXPECT_NE(lines[0].find(pid + "start flags=[] paths=0"), std::string::npos);
    EXPECT_NE(lines[1].find(pid + "exit process ends"), std::string::npos);
    // stoll stops at the space after the stamp, so this reads the leading number; a stamp in
    // seconds would fall far below the bound.
    EXPECT_GT(std::stoll(lines[0]), 1600000000000LL);
}

TEST(ProcessLog, RotatesOnlyAboveTheLimit) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    // The two sizes sit on either side of the boundary. The size is tested before the new line is
    // added, so a log of exactly the limit still grows past it.
    for (const Case c : {Case{kProcessLogRotateAbove, false}, Case{kProcessLogRotateAbove + 1, true}}) {
        SCOPED_TRACE(c.size);
        test::TempDir dir;
        const std::string old(c.size, 'x');
        dir.write("logs/process.log", old);
        // An older file is already there: rotation has to replace it, and a plain append has to
        // leave it alone.
        dir.write("logs/process.log.1", "older");
        append_process_log_in(dir.path(), "start", "d");
        const std::string now = test::slurp(dir / "logs/process.log");
        if (c.rotated) {
            EXPECT_EQ(test::slurp(dir / "logs/process.log.1"), old);
            EXPECT_EQ(test::lines_of(now).size(), 1u);
        } else {
            EXPECT_EQ(test::slurp(dir / "logs/process.log.1"), "older");
            // The expected line is built later than the written one, but both stamps have 13
            // digits, so the lengths agree.
            EXPECT_EQ(now.size(), c.size + process_log_line(process_log_millis(), ::getpid(), "start", "d").size());
        }
    }
}

TEST(ProcessLog, EightThreadsWriteWholeLines) {
    test::TempDir dir;
    std::vector<std::thread> threads;
    const std::string detail(300, 'd');
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                append_process_log_in(dir.path(), "t" + std::to_string(t), detail);
        });
    }
    for (auto& t : threads)
        t.join();
    // 1600 lines of ~330 bytes cross the limit: some are in the older file.
    const auto lines = test::lines_of(test::slurp(dir / "logs/process.log.1") + test::slurp(dir / "logs/process.log"));
    // A whole line ends in all 300 d's after a space; mixed writes would cut that run. The total
    // is not compared with 1600, because a second rotation would replace the older file and its
    // lines.
    std::size_t whole = 0;
    for (const auto& line : lines) {
        if (line.ends_with(" " + detail) && line.find(" pid=") != std::string::npos)
            ++whole;
    }
    EXPECT_EQ(whole, lines.size());
    // With no lines at all, the check above would pass as 0 == 0.
    EXPECT_GT(lines.size(), 0u);
}

TEST(ProcessLog, ReadOnlyDataFolderWritesNothingAndDoesNotFail) {
    test::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The target folder does not exist yet, so the append would first have to create it in a
    // folder without write permission.
    append_process_log_in(dir.path() / "sub", "start", "d");
    // Root ignores the permission bits, so for uid 0 the test shows just that the call returns.
    if (::geteuid() != 0) {
        EXPECT_FALSE(std::filesystem::exists(dir / "sub/logs/process.log"));
    }
}

// A link inside the data folder, as the log, its older file or the logs folder, is never followed,
// and a FIFO in the log's place does not hold the writer: the outside stays as it was.
TEST(ProcessLog, LinksAndFifosInTheDataFolderAreNeverWrittenThrough) {
    enum class Place { log_link, logs_link, older_link, fifo };
    for (const Place place : {Place::log_link, Place::logs_link, Place::older_link, Place::fifo}) {
        SCOPED_TRACE(static_cast<int>(place));
        test::TempDir dir;
        test::TempDir outside;
        outside.write("victim", "untouched");
        std::filesystem::create_directories(dir / "logs");
        switch (place) {
        case Place::log_link:
            std::filesystem::create_symlink(outside / "victim", dir / "logs/process.log");
            break;
        case Place::logs_link:
            std::filesystem::remove(dir / "logs");
            std::filesystem::create_directory_symlink(outside.path(), dir / "logs");
            break;
        case Place::older_link:
            // One byte above the limit forces the rotation, the step that touches the older file's
            // name.
            dir.write("logs/process.log", std::string(kProcessLogRotateAbove + 1, 'x'));
            std::filesystem::create_symlink(outside / "victim", dir / "logs/process.log.1");
            break;
        case Place::fifo:
            // Nothing reads from this FIFO, so a blocking open for writing would hang the test
            // here instead of failing it.
            ASSERT_EQ(::mkfifo((dir / "logs/process.log").c_str(), 0600), 0);
            break;
        }
        append_process_log_in(dir.path(), "start", "d");
        EXPECT_EQ(test::slurp(outside / "victim"), "untouched");
        // Counting entries catches a log created beside the victim through the linked logs folder,
        // which the victim's own content would not show.
        std::size_t outside_entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(outside.path()))
            ++outside_entries;
        EXPECT_EQ(outside_entries, 1u);
        if (place == Place::older_link) {
            // The rotation replaced the link itself; the new line is in a fresh log.
            EXPECT_FALSE(std::filesystem::is_symlink(dir / "logs/process.log.1"));
            EXPECT_EQ(test::lines_of(test::slurp(dir / "logs/process.log")).size(), 1u);
        }
    }
}

} // namespace
} // namespace kesra::app
