// The compress command run as the program in a portable copy whose key is sealed without a
// passphrase; archives are cross-checked with 7zz.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

// Runs compress as a child process on small inputs and checks that the printed result, the exit
// status and the archives agree, with 7zz as the independent judge of the archives. SetUp seals
// the key and writes one input file before any run. GoogleTest builds a new fixture for each test,
// so every test starts from its own portable copy, and the counts of files and entries below rely
// on that. Calls go through cli(), whose second argument becomes the program's standard input.
class CompressCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a copy
        // without a key.
        ASSERT_TRUE(copy_.seal_key(""));
        // The only file in "in"; the entry count and the check for leftovers in the tests below
        // depend on that.
        copy_.write("in/a.txt", "hello archive\n");
    }

    ProcessResult cli(const std::vector<std::string>& args, const std::string& stdin_text = {}) {
        return copy_.run(args, stdin_text);
    }

    // A file that cannot be opened gives an empty string, not an error, so callers must first look
    // for something that has to be there.
    std::string read_file(const fs::path& path) const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    PortableCli copy_;
};

TEST_F(CompressCommand, JsonResultNamesAnArchiveThatOpensWithThePrintedPassword) {
    const fs::path log = copy_.root() / "run.log";
    auto r = cli(
        {"--json", "--log", log.string(), "compress", "-i", (copy_.root() / "in/a.txt").string(), "--print-password"});
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("ok"), true);
    EXPECT_EQ(j.at("command"), "compress");
    EXPECT_EQ(j.at("id").get<std::string>().size(), 36u);
    EXPECT_EQ(j.at("encrypted"), true);
    EXPECT_EQ(j.at("password_generated"), true);
    EXPECT_EQ(j.at("level"), "fast");
    EXPECT_TRUE(j.at("strength").is_object());
    const fs::path output = j.at("output").get<std::string>();
    // With neither --output nor --out-dir the archive lands beside its input.
    EXPECT_EQ(output.parent_path(), copy_.root() / "in");
    const std::string password = j.at("password").get<std::string>();
    EXPECT_EQ(password.size(), 20u);
    EXPECT_EQ(seven_test(output, password), 0);
    // The wrong password has to fail too: 7zz accepts any password for an archive that is not
    // encrypted, so the check above alone would not prove encryption.
    EXPECT_NE(seven_test(output, password + "x"), 0);

    const std::string logged = read_file(log);
    // Finding the id shows that the log was written and read; without it, the missing password on
    // the next line would prove nothing.
    EXPECT_NE(logged.find(j.at("id").get<std::string>()), std::string::npos);
    EXPECT_EQ(logged.find(password), std::string::npos);

    // The ledger gives the same password back.
    auto revealed = cli({"reveal", j.at("id").get<std::string>()});
    // reveal runs in a new process, so the password must come from what the first run stored.
    ASSERT_EQ(revealed.exit_status, 0) << revealed.err;
    EXPECT_EQ(revealed.out, password + "\n");
}

TEST_F(CompressCommand, ManualPasswordFromStdinExactOutputAndText) {
    const fs::path out = copy_.root() / "exact.zip";
    auto r =
        cli({"compress", "-i", (copy_.root() / "in").string(), "-o", out.string(), "--pass-stdin", "--level", "max"},
            "my typed secret\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The input is the folder, which makes 2 entries: "in" itself and a.txt.
    EXPECT_EQ(r.out.rfind("created " + out.string() + " (2 entries)\nid: ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("my typed secret"), std::string::npos);
    // 7zz gets the text without its newline, so the line ending must not have become part of the
    // password.
    EXPECT_EQ(seven_test(out, "my typed secret"), 0);
}

TEST_F(CompressCommand, NoPasswordIsReportedAsNotEncrypted) {
    auto r = cli({"--json", "compress", "-i", (copy_.root() / "in/a.txt").string(), "--no-password", "--out-dir",
                  copy_.root().string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("encrypted"), false);
    // The key must be present with a null value; at() throws when it is absent.
    EXPECT_TRUE(j.at("strength").is_null());
    r = cli(
        {"compress", "-i", (copy_.root() / "in/a.txt").string(), "--no-password", "--out-dir", copy_.root().string()});
    // The leading newline in the search text requires the warning to begin a line of its own.
    EXPECT_NE(r.out.find("\nNOT ENCRYPTED: anyone can open this archive"), std::string::npos) << r.out;
}

TEST_F(CompressCommand, RefusalsBeforeAnythingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        std::string code;
        // 0 means that the case names no status of its own; the exit status is still compared with
        // "exit_code" below.
        int status;
        // Searched for as a part of the message; an empty string matches any message.
        std::string message;
    };
    const std::string missing = (copy_.root() / "nope.txt").string();
    const std::string a = (copy_.root() / "in/a.txt").string();
    const std::vector<Case> cases = {
        {{"compress", "-i", missing}, "", "INPUT_NOT_FOUND", 0, ""},
        // The output options are checked before the password line is read.
        {{"compress", "-i", a, "-o", "x.zip", "--out-dir", "d", "--pass-stdin"},
         "",
         "INVALID_ARGUMENT",
         2,
         "use either --output or --out-dir"},
        {{"compress", "-i", a, "--pass-stdin", "--each"}, "", "INVALID_ARGUMENT", 2, "a password"},
        {{"compress", "-i", a, "--each"}, "", "INVALID_ARGUMENT", 2, "--each needs a folder: " + a},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = cli(args, c.stdin_text);
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j.at("code"), c.code) << r.out;
        if (c.status != 0) {
            EXPECT_EQ(r.exit_status, c.status);
        }
        // The status given in the object and the one the process ends with must be the same,
        // whatever the case expects.
        EXPECT_EQ(r.exit_status, j.at("exit_code").get<int>());
        EXPECT_NE(j.at("message").get<std::string>().find(c.message), std::string::npos) << r.out;
    }
    // Archives go beside the input by default, so one written by a refused run would raise this
    // count above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy_.root() / "in"), fs::directory_iterator()), 1);
}

TEST_F(CompressCommand, EachMakesOneArchivePerItemWithItsOwnPassword) {
    copy_.write("box/b.txt", "bee");
    copy_.write("box/a/inner.txt", "inner");
    // A leftover partial file of the program is not an item: the run must report 2 items, not 3.
    copy_.write("box/.kesrazip-leftover.part", "");
    const fs::path outdir = copy_.root() / "out";
    fs::create_directories(outdir);
    auto r = cli({"--json", "compress", "-i", (copy_.root() / "box").string(), "--each", "--out-dir", outdir.string(),
                  "--print-password"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> objs;
    for (std::string line; std::getline(lines, line);)
        objs.push_back(nlohmann::json::parse(line));
    // One object per item and a summary at the end. Items come in name order, so the folder "a"
    // precedes "b.txt".
    ASSERT_EQ(objs.size(), 3u);
    EXPECT_EQ(objs[0].at("input"), (copy_.root() / "box/a").string());
    EXPECT_EQ(objs[1].at("input"), (copy_.root() / "box/b.txt").string());
    EXPECT_NE(objs[0].at("password"), objs[1].at("password"));
    // The last object is the summary and names no archive, so only the first two are tested.
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(seven_test(objs[i].at("output").get<std::string>(), objs[i].at("password")), 0);
    EXPECT_EQ(objs[2].at("command"), "compress_each");
    EXPECT_EQ(objs[2].at("total"), 2);
    EXPECT_EQ(objs[2].at("succeeded"), 2);
    EXPECT_FALSE(objs[2].contains("purge_kept"));

    // The same items go into the same folder again: archives already there must not make an item
    // fail.
    r = cli({"compress", "-i", (copy_.root() / "box").string(), "--each", "--out-dir", outdir.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("2 of 2 items compressed\n"), std::string::npos) << r.out;
}

TEST_F(CompressCommand, EachGoesOnPastAFailingItemAndEndsWithStatus3) {
    copy_.write("box/a.txt", "a");
    copy_.write("box/c.txt", "c");
    // The link is the item that fails. Its name sorts between a.txt and c.txt, so success for
    // c.txt proves that the run went on after the failure.
    fs::create_symlink(copy_.root() / "box/a.txt", copy_.root() / "box/b-link");
    auto r = cli(
        {"--json", "compress", "-i", (copy_.root() / "box").string(), "--each", "--out-dir", copy_.root().string()});
    EXPECT_EQ(r.exit_status, 3) << r.err;
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> objs;
    for (std::string line; std::getline(lines, line);)
        objs.push_back(nlohmann::json::parse(line));
    // Three items and the summary; the failed item has its object in the normal place, at index 1.
    ASSERT_EQ(objs.size(), 4u);
    EXPECT_EQ(objs[1].at("ok"), false);
    EXPECT_EQ(objs[1].at("command"), "compress");
    EXPECT_EQ(objs[3].at("failed"), 1);
    EXPECT_EQ(objs[3].at("succeeded"), 2);
    EXPECT_EQ(objs[3].at("ok"), false);

    r = cli(
        {"--quiet", "compress", "-i", (copy_.root() / "box").string(), "--each", "--out-dir", copy_.root().string()});
    EXPECT_EQ(r.exit_status, 3);
    // The whole output is compared: with --quiet only the summary line is left on standard output.
    EXPECT_EQ(r.out, "2 of 3 items compressed\n");
}

TEST_F(CompressCommand, EachOnAnEmptyFolder) {
    // The folder holds only a partial file, which is passed over, so it counts as empty.
    copy_.write("empty/.kesrazip-x.part", "");
    auto r = cli({"--json", "compress", "-i", (copy_.root() / "empty").string(), "--each"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.out.find("the folder is empty: " + (copy_.root() / "empty").string()), std::string::npos) << r.out;
}

} // namespace
