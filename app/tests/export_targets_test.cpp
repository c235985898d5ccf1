// The files the page asks the program to write, in process over a real ledger (the command rig):
// every path is refused at the door unless it is absolute and whole (no NUL, no ".."), and what
// stands at the path already decides, per export, between refusing and replacing a file of ours.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command_rig.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The export commands, each with the arguments that name `target`.
struct Export {
    const char* command;
    const char* key;
    json args(const std::string& target) const {
        json a = {{key, target}};
        if (std::string_view(command) == "backup_export" || std::string_view(command) == "recovery_key_export")
            a["passphrase"] = "a passphrase of length";
        if (std::string_view(command) == "org_export")
            a["policy"] = json::object();
        return a;
    }
};
constexpr Export kExports[] = {
    {"settings_export", "path"},
    {"backup_export", "path"},
    {"recovery_key_export", "path"},
    {"org_export", "dest"},
};

class ExportTargets : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rig_.error(), ""); }

    fs::path dir() const { return files_.path(); }

    test::CommandRig rig_;
    test::TempDir files_;
};

// A NUL cut the path short (…/nul-x\0.tail wrote nul-x), a relative one landed in the program's
// own folder, ".." reached /etc/passwd: all refused in the shell's words before any work.
TEST_F(ExportTargets, APathThatIsNotWholeAndAbsoluteIsRefusedAtTheDoor) {
    fs::create_directories(dir() / "sub");
    const std::string nul = (dir() / "nul-x").string() + std::string("\0.tail", 6);
    const struct {
        std::string path;
        std::string expected;
    } bad[] = {
        {nul, "a path without NUL characters"},
        {"relative-export", "an absolute path"},
        {"", "an absolute path, found an empty string"},
        {(dir() / "sub/../../../../../../etc/passwd").string(), "a path that does not go up through `..`"},
        {(dir() / "sub/../up-export").string(), "a path that does not go up through `..`"},
    };
    const std::string etc_passwd = test::slurp("/etc/passwd");
    for (const Export& e : kExports) {
        for (const auto& b : bad) {
            SCOPED_TRACE(std::string(e.command) + " " + b.path);
            const auto reply = rig_.call(e.command, e.args(b.path));
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.text, json("invalid args `" + std::string(e.key) + "` for command `" + e.command +
                                       "`: expected " + b.expected)
                                      .dump());
        }
    }
    // A compress output is a file the page names to write as well.
    const fs::path input = files_.write("in/a.txt", "a");
    for (const auto& b : bad) {
        if (b.path.empty())
            continue; // an empty output means "not given"
        SCOPED_TRACE("compress output " + b.path);
        const auto reply = rig_.call("compress_start", {{"paths", {input.string()}}, {"opts", {{"output", b.path}}}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, json("invalid args `opts` for command `compress_start`: expected " + b.expected).dump());
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir() / "sub"));
    EXPECT_FALSE(fs::exists("relative-export"));
    EXPECT_EQ(test::slurp("/etc/passwd"), etc_passwd);
}

// The input walk never sees a path with a NUL either: such a compress_each_start was answered with
// a job that stayed "running" for ever, holding up the jobs behind it.
TEST_F(ExportTargets, AnInputWithANulIsRefusedAndNoJobStarts) {
    files_.write("src/f1.txt", "one");
    const std::string bad = (dir() / "src").string() + std::string("\0/x", 3);
    for (const char* command : {"compress_start", "compress_each_start"}) {
        SCOPED_TRACE(command);
        const auto reply = rig_.call(command, {{"paths", {bad}}, {"opts", json::object()}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, json("invalid args `paths` for command `" + std::string(command) +
                                   "`: expected a path without NUL characters")
                                  .dump());
    }
    const json jobs = json::parse(rig_.call("jobs_snapshot").text);
    EXPECT_TRUE(jobs.empty()) << jobs;
}

// What stands at the target: the settings export replaces a regular file of ours (its save dialog
// asked first) and nothing else; the backup, the recovery key and the organisation file replace
// nothing at all. What was there stays as it was.
TEST_F(ExportTargets, WhatEachExportDoesWithWhatIsThereAlready) {
    struct Target {
        const char* what;
        fs::path path;
        bool settings_replace;
    };
    const fs::path own = files_.write("own.json", "mine");
    // Only root can give a file away; elsewhere that row is left out.
    const fs::path others = files_.write("others.json", "theirs");
    const bool given_away = ::chown(others.c_str(), 65534, 65534) == 0;
    const fs::path fifo = dir() / "a.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir() / "link.json";
    fs::create_symlink(own, link);
    const fs::path dangling = dir() / "dangling.json";
    fs::create_symlink(dir() / "nowhere", dangling);
    const fs::path folder = dir() / "folder.json";
    fs::create_directories(folder);
    const fs::path socket_path = dir() / "a.sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof(addr.sun_path));
    std::copy_n(socket_path.c_str(), socket_path.string().size(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    std::vector<Target> targets = {
        {"a regular file of ours", own, true}, {"a FIFO", fifo, false},     {"a link to our file", link, false},
        {"a dangling link", dangling, false},  {"a folder", folder, false}, {"a socket", socket_path, false},
        {"a device", "/dev/null", false},
    };
    if (given_away)
        targets.push_back({"another user's file", others, false});
    for (const Export& e : kExports) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(e.command) + " over " + t.what);
            struct stat before {};
            ASSERT_EQ(::lstat(t.path.c_str(), &before), 0);
            const std::string content = S_ISREG(before.st_mode) ? test::slurp(t.path) : "";
            const auto reply = rig_.call(e.command, e.args(t.path.string()));
            const bool replace = t.settings_replace && std::string_view(e.command) == "settings_export";
            if (replace) {
                ASSERT_TRUE(reply.ok) << reply.text;
                EXPECT_TRUE(test::slurp(t.path).starts_with("{\n  \"format\": \"kesrazip-settings\""))
                    << test::slurp(t.path);
                files_.write("own.json", "mine");
                continue;
            }
            EXPECT_FALSE(reply.ok);
            EXPECT_TRUE(reply.text.starts_with(R"({"code":"OUTPUT_EXISTS")")) << reply.text;
            struct stat after {};
            ASSERT_EQ(::lstat(t.path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(before.st_mode)) {
                EXPECT_EQ(test::slurp(t.path), content);
            }
        }
    }
    ::close(sock);
    // No temporary file stayed behind.
    for (const auto& entry : fs::directory_iterator(dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

} // namespace
} // namespace kesra::app
