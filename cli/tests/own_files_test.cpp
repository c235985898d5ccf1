// Nothing the program writes at the user's request lands on its own data folder's files: the log,
// extracted files and their overwrites, exports and compress outputs named there are refused with
// an error that names the folder, and the ledger goes on working.
#include <gtest/gtest.h>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "output_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(private_keyring().ready()) << private_keyring().error();
        const auto made =
            cli_.run({"compress", "-i", cli_.write("in/a.txt", "a").string(), "--out-dir", cli_.root().string()});
        ASSERT_EQ(made.exit_status, 0) << made.err;
        ASSERT_TRUE(fs::exists(data() / "kesra.db"));
    }

    fs::path data() const { return cli_.data(); }

    // The refusal a command gives for `target`, by its message; the ledger still answers after it.
    void expect_refused(const std::vector<std::string>& args, const fs::path& target, const std::string& input = {}) {
        const auto r = cli_.run(args, input);
        EXPECT_EQ(r.exit_status, 2) << r.err << r.out;
        EXPECT_EQ(nlohmann::json::parse(r.out).at("message"),
                  "invalid argument: " + target.string() + " is one of Kesra-ZIP's own files in its data folder " +
                      data().string() + "; choose another place");
        const auto after = cli_.run({"--json", "search", ""});
        ASSERT_EQ(after.exit_status, 0) << after.err << after.out;
        EXPECT_EQ(nlohmann::json::parse(after.out).at("results").size(), 1u);
    }

    InstalledCli cli_;
};

TEST_F(OwnFiles, TheLogIsNeverOneOfTheDataFoldersFiles) {
    const std::string ledger = read_file(data() / "kesra.db");
    for (const char* name : {"kesra.db", "settings.json", "kesra.db-journal"})
        expect_refused({"--json", "--log", (data() / name).string(), "status"}, data() / name);
    EXPECT_EQ(read_file(data() / "kesra.db"), ledger);
    EXPECT_FALSE(fs::exists(data() / "kesra.db-journal"));

    // Nor a link to one of them from elsewhere.
    fs::create_symlink(data() / "kesra.db", cli_.root() / "run.log");
    expect_refused({"--json", "--log", (cli_.root() / "run.log").string(), "status"}, cli_.root() / "run.log");
    EXPECT_EQ(read_file(data() / "kesra.db"), ledger);

    // A log of its own is written as before.
    const auto r = cli_.run({"--json", "--log", (cli_.root() / "own.log").string(), "status"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(read_file(cli_.root() / "own.log").empty());
}

// A gzip of the ledger extracted beside itself with overwrite would have replaced the live ledger.
TEST_F(OwnFiles, AnExtractionNeverReplacesOrMovesAsideTheLedger) {
    const std::string ledger = read_file(data() / "kesra.db");
    const fs::path gz = data() / "kesra.db.gz";
    {
        gzFile out = gzopen(gz.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(gzputs(out, "not a ledger"), 12);
        gzclose(out);
    }
    for (const char* rule : {"overwrite", "rename-old", "rename-new"}) {
        SCOPED_TRACE(rule);
        expect_refused({"--json", "extract", "-i", gz.string(), "--on-conflict", rule}, data() / "kesra.db");
        EXPECT_EQ(read_file(data() / "kesra.db"), ledger);
    }
    // Beside itself under another name it goes on as before.
    fs::rename(gz, data() / "notes.txt.gz");
    const auto r = cli_.run({"--json", "extract", "-i", (data() / "notes.txt.gz").string()});
    EXPECT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_EQ(read_file(data() / "notes.txt"), "not a ledger");
}

TEST_F(OwnFiles, ExportsAndOutputsNamedInTheDataFolderAreRefused) {
    const std::string passphrase = "passphrase-123\n";
    expect_refused({"--json", "settings", "export", "-o", (data() / "kesra.key.entry").string()},
                   data() / "kesra.key.entry");
    expect_refused({"--json", "backup", "export", "-o", (data() / "kesra.db-journal").string()},
                   data() / "kesra.db-journal", passphrase);
    expect_refused({"--json", "recovery-key", "export", "-o", (data() / "kesra.key.other").string()},
                   data() / "kesra.key.other", passphrase);
    expect_refused({"--json", "org", "export", "-o", (data() / "kesra.key").string()}, data() / "kesra.key");
    expect_refused({"--json", "compress", "-i", cli_.write("in/b.txt", "b").string(), "-o",
                    (data() / "kesra.db-journal").string()},
                   data() / "kesra.db-journal");
    for (const char* name : {"kesra.key.entry", "kesra.db-journal", "kesra.key", "kesra.key.other"})
        EXPECT_FALSE(fs::exists(data() / name)) << name;
}

} // namespace
