// portable init, backup export, import and restore, recovery-key export and settings export and
// import, run as the program in portable copies (the passphrases come on standard input). Backups
// made in one copy are brought into another.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "output_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

// At 24 characters it is well over the minimum of 10 that backup export asks for, so a refusal in
// a test using it has another cause.
const std::string kPassphrase = "a long backup passphrase";

std::vector<fs::path> names_starting(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> found;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    // Directory order is unspecified, so the names are sorted for a stable result.
    std::sort(found.begin(), found.end());
    return found;
}

// A portable copy set up by the program itself, with the few steps these tests repeat.
class PortableCopy {
public:
    fs::path data() const { return copy_.data(); }
    // Paths are taken from the copy's root, not from its data folder; an empty path names the root
    // itself.
    fs::path operator/(const fs::path& p) const { return copy_.root() / p; }

    // The input is the program's whole standard input. With --unlock-stdin its first line is the
    // copy's passphrase, and a command that needs a second secret reads the next line.
    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {}) const {
        return copy_.run(args, input);
    }

    // Set up with the passphrase "p", which every later command reads first.
    void init() const {
        // ASSERT_EQ needs a function returning void and leaves only this one: after a failed setup
        // the calling test still goes on, with the failure recorded.
        const auto made = cli({"portable", "init"}, "p\n");
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }

    // A compressed file recorded in the ledger; its id.
    std::string compress(const std::string& name) const {
        // The source goes into a subfolder and the archive into the root. The function returns a
        // value, so it can only use EXPECT; if the program printed no JSON, the parse below throws
        // and ends the test.
        const auto input = copy_.write("in/" + name, "contents of " + name);
        const auto r = cli({"--unlock-stdin", "--json", "compress", "-i", input.string(), "--out-dir",
                            copy_.root().string()},
                           "p\n");
        EXPECT_EQ(r.exit_status, 0) << r.err << r.out;
        return nlohmann::json::parse(r.out).at("id").get<std::string>();
    }

    // The names of the compressed inputs of every record, through search.
    std::vector<std::string> inputs() const {
        // The empty search term is what brings back the records without a filter.
        const auto r = cli({"--unlock-stdin", "--json", "search", ""}, "p\n");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::vector<std::string> out;
        const auto found = nlohmann::json::parse(r.out);
        for (const auto& rec : found.at("results"))
            out.push_back(fs::path(rec.at("source_path").get<std::string>()).filename().string());
        // Sorted, so that the tests can compare whole lists without relying on the order of the
        // search results.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    PortableCli copy_;
};

TEST(PortableInit, CreatesTheKeyAndTheLedgerOnceAndAnySecondRunIsRefused) {
    PortableCopy copy;
    // An empty line does not count as a passphrase, and the refusal must leave no key file behind,
    // or the next init would find one.
    auto r = copy.cli({"portable", "init"}, "\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: invalid argument: expected a new portable passphrase on stdin\n");
    EXPECT_FALSE(fs::exists(copy.data() / "kesra.key"));

    // One character is enough: the copy's owner chooses.
    r = copy.cli({"portable", "init"}, "x\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "portable kesra created in " + copy.data().string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(copy.data() / "kesra.key"));
    EXPECT_TRUE(fs::is_regular_file(copy.data() / "kesra.db"));
    // Kept to show that the refused second run leaves the key's bytes as they were.
    const std::string key = read_file(copy.data() / "kesra.key");

    // With --json the error arrives as an object on standard output, where the text mode above
    // wrote it to standard error.
    r = copy.cli({"--json", "portable", "init"}, "another\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(nlohmann::json::parse(r.out).at("message"),
              "invalid argument: this portable kesra already has a key");
    EXPECT_EQ(read_file(copy.data() / "kesra.key"), key);

    // The new key opens the new ledger with its passphrase.
    r = copy.cli({"--unlock-stdin", "status"}, "x\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Any other passphrase fails with a status of its own, 33.
    EXPECT_EQ(copy.cli({"--unlock-stdin", "status"}, "y\n").exit_status, 33);
}

TEST(BackupExport, PassphraseLengthInCharactersAndNoReplacing) {
    PortableCopy copy;
    copy.init();
    const fs::path out = copy / "ledger.kesrabackup";

    // The first line unlocks the copy; the second has nine characters, one short of the minimum.
    auto r = copy.cli({"--unlock-stdin", "backup", "export", "-o", out.string()}, "p\n123456789\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: invalid argument: the passphrase must be at least 10 characters\n");
    EXPECT_FALSE(fs::exists(out));

    // Ten kana are 30 bytes and ten characters.
    r = copy.cli({"--unlock-stdin", "--json", "backup", "export", "-o", out.string()},
                 "p\nあいうえおかきくけこ\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out),
              (nlohmann::json{{"ok", true}, {"command", "backup_export"}, {"output", out.string()}}));
    const std::string written = read_file(out);
    EXPECT_EQ(written.substr(0, 4), "KRBK");
    // No temporary file may stay beside the finished backup.
    EXPECT_TRUE(names_starting(copy / "", ".tmp").empty());

    // The passphrase is a good one this time, so the existing file is the only ground for status
    // 11.
    r = copy.cli({"--unlock-stdin", "backup", "export", "-o", out.string()}, "p\n" + kPassphrase + "\n");
    EXPECT_EQ(r.exit_status, 11);
    EXPECT_EQ(read_file(out), written);

    // No passphrase line at all.
    r = copy.cli({"--unlock-stdin", "backup", "export", "-o", (copy / "other").string()}, "p\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: invalid argument: expected the backup passphrase on stdin\n");
}

TEST(BackupImport, BringsOneCopysLedgerIntoAnotherKeepingTheOldOne) {
    PortableCopy from;
    from.init();
    from.compress("first.txt");
    from.compress("second.txt");
    const fs::path backup = from / "ledger.kesrabackup";
    auto r = from.cli({"--unlock-stdin", "backup", "export", "-o", backup.string()}, "p\n" + kPassphrase + "\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "backup written: " + backup.string() + "\n");

    PortableCopy to;
    to.init();
    // The target needs a record of its own, since a ledger that holds nothing would take the
    // backup without --replace.
    to.compress("own.txt");

    r = to.cli({"--unlock-stdin", "backup", "import", "-i", (to / "missing").string()}, "p\n" + kPassphrase + "\n");
    EXPECT_EQ(r.exit_status, 10);
    // --replace is given, so the wrong passphrase alone must stop the import before the ledger is
    // touched.
    r = to.cli({"--unlock-stdin", "backup", "import", "-i", backup.string(), "--replace"}, "p\nnot the passphrase\n");
    EXPECT_EQ(r.exit_status, 40);
    EXPECT_EQ(r.err, "error: backup error: wrong passphrase, or the backup file is corrupted\n");
    // Now the passphrase is right and only the flag is missing; the message counts the one record
    // made above.
    r = to.cli({"--unlock-stdin", "backup", "import", "-i", backup.string()}, "p\n" + kPassphrase + "\n");
    EXPECT_EQ(r.exit_status, 40);
    EXPECT_EQ(r.err, "error: backup error: a ledger with 1 record is already on this device; run the command again "
                     "with --replace to restore over it (it is kept as a .bak copy)\n");
    // After three failed imports the ledger still holds just its own record.
    EXPECT_EQ(to.inputs(), std::vector<std::string>{"own.txt"});

    r = to.cli({"--unlock-stdin", "--json", "backup", "import", "-i", backup.string(), "--replace"},
               "p\n" + kPassphrase + "\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"command\":\"backup_import\",\"ok\":true}\n");
    // The import replaces and does not merge: own.txt is gone from the records, and the old ledger
    // remains as a single .bak file.
    EXPECT_EQ(to.inputs(), (std::vector<std::string>{"first.txt", "second.txt"}));
    EXPECT_EQ(names_starting(to.data(), "kesra.db.bak-").size(), 1u);

    // A copy whose ledger holds nothing takes the backup without the flag.
    PortableCopy fresh;
    // init has already created a ledger here, so what counts is that it has no records, not that
    // the file is missing.
    fresh.init();
    r = fresh.cli({"--unlock-stdin", "backup", "import", "-i", backup.string()}, "p\n" + kPassphrase + "\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(fresh.inputs(), (std::vector<std::string>{"first.txt", "second.txt"}));
}

TEST(RecoveryKey, ExportedKeyRestoresAnAutomaticSnapshotInAnotherCopy) {
    PortableCopy from;
    from.init();
    const fs::path snaps = from / "snapshots";
    // The snapshot folder must be set before the compression that is to trigger the snapshot. The
    // stream is a temporary, closed at the end of this statement, so the program finds the
    // complete file.
    std::ofstream(from.data() / "settings.json") << nlohmann::json{{"backup", {{"auto_dir", snaps.string()}}}}.dump();
    from.compress("kept.txt");
    const auto snapshots = snapshot_names(snaps);
    // Must be an ASSERT: back() is called on this list further down, which is undefined for an
    // empty one.
    ASSERT_FALSE(snapshots.empty());

    const fs::path key = from / "ledger.kesrakey";
    auto r = from.cli({"--unlock-stdin", "recovery-key", "export", "-o", key.string()}, "p\n" + kPassphrase + "\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "recovery key written: " + key.string() + "\n");
    EXPECT_EQ(fs::file_size(key), 94u);
    r = from.cli({"--unlock-stdin", "--json", "status"}, "p\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The export also leaves a mark in the ledger: from then on the status tells when the key was
    // made.
    EXPECT_TRUE(nlohmann::json::parse(r.out).at("status").at("recovery_key_created_at").is_string());
    r = from.cli({"--unlock-stdin", "recovery-key", "export", "-o", key.string()}, "p\n" + kPassphrase + "\n");
    EXPECT_EQ(r.exit_status, 11);

    PortableCopy to;
    to.init();
    to.compress("own.txt");
    // Kept as a list because the same command runs with a wrong passphrase, with the right one,
    // and at last with --replace added.
    const std::vector<std::string> restore = {"--unlock-stdin", "backup",     "restore",
                                              "--key",          key.string(), "--snapshot",
                                              (snaps / snapshots.back()).string()};
    r = to.cli(restore, "p\nwrong passphrase\n");
    EXPECT_EQ(r.exit_status, 40);
    EXPECT_EQ(r.err, "error: backup error: wrong passphrase, or the recovery key file is corrupted\n");
    // Status 40 again, but now because the target has a record and the flag is missing.
    r = to.cli(restore, "p\n" + kPassphrase + "\n");
    EXPECT_EQ(r.exit_status, 40);

    auto with_replace = restore;
    with_replace.push_back("--replace");
    r = to.cli(with_replace, "p\n" + kPassphrase + "\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "ledger restored\n");
    // Only the snapshot's record is there, so the target's own ledger was replaced as a whole.
    EXPECT_EQ(to.inputs(), std::vector<std::string>{"kept.txt"});
}

TEST(SettingsFile, ExportNeverReplacesAndImportReadsOnlySettingsFiles) {
    PortableCopy copy;
    copy.init();
    const fs::path out = copy / "kesra-zip-settings.json";
    // Settings are exported without a passphrase of their own; the one line of input only unlocks
    // the copy.
    auto r = copy.cli({"--unlock-stdin", "--json", "settings", "export", "-o", out.string()}, "p\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out),
              (nlohmann::json{{"ok", true}, {"command", "settings_export"}, {"output", out.string()}}));
    const std::string written = read_file(out);
    EXPECT_EQ(nlohmann::json::parse(written).at("format"), "kesrazip-settings");

    r = copy.cli({"--unlock-stdin", "settings", "export", "-o", out.string()}, "p\n");
    EXPECT_EQ(r.exit_status, 11);
    // The refused export must leave the first file byte for byte as it was.
    EXPECT_EQ(read_file(out), written);

    r = copy.cli({"--unlock-stdin", "settings", "import", "-i", out.string()}, "p\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "settings imported: " + out.string() + "\n");

    const fs::path other = copy / "other.json";
    // Valid JSON, but without the format member that the export writes, so import must refuse it.
    std::ofstream(other) << R"({"theme":"dark"})";
    r = copy.cli({"--unlock-stdin", "settings", "import", "-i", other.string()}, "p\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "error: invalid argument: not a Kesra-ZIP settings file\n");
}

} // namespace
