// The built program end to end, as a user runs it: installed mode with the ledger key in a private
// gnome-keyring, and portable copies whose key needs a passphrase. Exit statuses of real failures,
// the order of standard-input lines, compress --each with its exit statuses and its one automatic
// backup, and the main job's round trip through 7zz, search and reveal.
#include <gtest/gtest.h>

#include <fstream>

#include "cli_sandbox.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/secret_store.hpp"
#include "output_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesra::test;

// A Trash on another file system than every input here: a purge keeps the originals.
const std::string kTrashElsewhere = "XDG_DATA_HOME=/proc/kesra-no-trash";

class Installed : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(private_keyring().ready()) << private_keyring().error(); }

    // The data folder's keyring entries behind the program's back, over this process's connection.
    std::shared_ptr<kesra::SecretStore> keyring_store() const {
        auto store = kesra::os_secret_store_open(cli_.data());
        if (!store.ok())
            ADD_FAILURE() << store.error().message();
        return store.ok() ? *store : nullptr;
    }

    void turn_app_lock_on() { turn_app_lock_on_in(cli_.data(), keyring_store()); }

    InstalledCli cli_;
};

TEST_F(Installed, TheMainJobRoundTripsThroughTheKeyring7zzSearchAndReveal) {
    const auto letter = cli_.write("docs/letter.txt", "Dear accountant,\r\nthe figures.\n");
    std::string scan(100 * 1024, '\0');
    for (std::size_t i = 0; i < scan.size(); ++i)
        scan[i] = static_cast<char>((i * 2654435761u) >> 13);
    cli_.write("docs/scans/page 1.bin", scan);
    cli_.write("docs/empty", "");
    fs::create_directories(cli_.root() / "out");

    auto r = cli_.run({"--json", "compress", "-i", (cli_.root() / "docs").string(), "--out-dir",
                       (cli_.root() / "out").string(), "--note", "for the accountant", "--print-password"});
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    const auto made = nlohmann::json::parse(r.out);
    const std::string id = made.at("id");
    const std::string password = made.at("password");
    const fs::path archive = made.at("output").get<std::string>();

    // The key went to the keyring, not into a file beside the ledger.
    EXPECT_TRUE(fs::exists(cli_.data() / "kesra.db"));
    EXPECT_FALSE(fs::exists(cli_.data() / "kesra.key"));
    auto store = keyring_store();
    ASSERT_TRUE(store);
    auto key = store->get(kesra::kDbKeyEntry);
    ASSERT_TRUE(key.ok()) << key.error().message();
    EXPECT_TRUE(key->has_value());

    // Every byte comes back out with the printed password.
    const fs::path out = cli_.root() / "extracted";
    ASSERT_EQ(seven_extract(archive, password, out), 0);
    for (const auto& e : fs::recursive_directory_iterator(cli_.root() / "docs")) {
        const fs::path copy = out / "docs" / fs::relative(e.path(), cli_.root() / "docs");
        ASSERT_TRUE(fs::exists(copy)) << copy;
        if (e.is_regular_file()) {
            EXPECT_EQ(read_file(copy), read_file(e.path())) << copy;
        }
    }
    EXPECT_EQ(read_file(out / "docs/letter.txt"), read_file(letter));

    // search finds it by its note; reveal gives the same password back.
    r = cli_.run({"--json", "search", "accountant"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto found = nlohmann::json::parse(r.out).at("results");
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0].at("id"), id);
    r = cli_.run({"reveal", id});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, password + "\n");
}

TEST_F(Installed, ExitStatusesOfRealFailures) {
    ASSERT_EQ(cli_.run({"status"}).exit_status, 0);
    const auto input = cli_.write("in/a.txt", "a");
    const auto taken = cli_.write("taken.zip", "not mine");
    const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (cli_.root() / "no-bus").string();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> env;
        int status;
        const char* code; // nullptr: the parser's refusal, plain text on standard error
    };
    const Case cases[] = {
        {"usage error", {"compress", "--level", "huge", "-i", input.string()}, "", {}, 2, nullptr},
        {"missing --input", {"compress"}, "", {}, 2, nullptr},
        {"no password line", {"compress", "-i", input.string(), "--pass-stdin"}, "", {}, 2, "INVALID_ARGUMENT"},
        {"input not found", {"compress", "-i", (cli_.root() / "gone").string()}, "", {}, 10, "INPUT_NOT_FOUND"},
        {"output exists", {"compress", "-i", input.string(), "-o", taken.string()}, "", {}, 11, "OUTPUT_EXISTS"},
        {"password not UTF-8",
         {"compress", "-i", input.string(), "--pass-stdin"},
         "pass\xc3(word\n",
         {},
         13,
         "IO_ERROR"},
        {"no Secret Service", {"status"}, "", {no_bus}, 32, "KEYSTORE_ERROR"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = cli_.run(args, c.input, c.env);
        EXPECT_EQ(r.exit_status, c.status) << c.what << ": " << r.out << r.err;
        if (!c.code) {
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_NE(r.err, "") << c.what;
            continue;
        }
        ASSERT_FALSE(r.out.empty()) << c.what << ": " << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j.at("code"), c.code) << c.what;
        EXPECT_EQ(j.at("exit_code"), c.status) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
    EXPECT_EQ(read_file(taken), "not mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(cli_.root() / "in"), fs::directory_iterator()), 1);

    // The app lock stops --print-password before anything is written.
    turn_app_lock_on();
    auto r = cli_.run({"compress", "-i", input.string(), "--print-password"});
    EXPECT_EQ(r.exit_status, 34) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(cli_.root() / "in"), fs::directory_iterator()), 1);

    // The ledger stays, its key leaves the keyring: every command that opens the ledger says so,
    // and status tells it as the ledger's state.
    auto store = keyring_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->remove(kesra::kDbKeyEntry).ok());
    r = cli_.run({"search"});
    EXPECT_EQ(r.exit_status, 31) << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    r = cli_.run({"--json", "status"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto status = nlohmann::json::parse(r.out);
    EXPECT_EQ(status.at("ledger_problem"), "key_missing") << r.out;
    EXPECT_EQ(status.at("status"), nullptr) << r.out;
}

// A backup made in installed mode brings the ledger back once its key has left the keyring; the
// app lock stops both the export and an import over a locked ledger.
// A desktop whose keyring cannot keep the key: the program says what is missing and what to do, in
// its own words (no D-Bus text), with the key-store status, and makes no ledger without a key.
TEST(KeyringStates, EachIsSaidInTheProgramsWordsAndNoLedgerIsMade) {
    using State = kesra::test::SecretServiceSession::State;
    const struct {
        State state;
        const char* what;
        std::string_view text;
    } cases[] = {
        {State::no_service, "no Secret Service", kesra::kKeyringUnavailableText},
        {State::no_default, "no default collection", kesra::kKeyringNoDefaultText},
        {State::locked, "a locked keyring", kesra::kKeyringLockedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kesra::test::SecretServiceSession keyring(c.state);
        ASSERT_TRUE(keyring.ready()) << keyring.error();
        InstalledCli cli;
        const std::vector<std::string> bus = {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()};
        const auto input = cli.write("in/a.txt", "a");

        auto r = cli.run({"status"}, "", bus);
        EXPECT_EQ(r.exit_status, 32) << r.err;
        EXPECT_EQ(r.err, "error: keystore error: " + std::string(c.text) + "\n");
        for (const char* raw : {"org.freedesktop", "/org/", "GDBus", "Object does not exist"})
            EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;

        r = cli.run({"--json", "compress", "-i", input.string()}, "", bus);
        EXPECT_EQ(r.exit_status, 32) << r.err;
        ASSERT_FALSE(r.out.empty()) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j.at("code"), "KEYSTORE_ERROR");
        EXPECT_EQ(j.at("message"), "keystore error: " + std::string(c.text));

        EXPECT_FALSE(fs::exists(cli.data() / "kesra.db"));
        EXPECT_EQ(std::distance(fs::directory_iterator(cli.root() / "in"), fs::directory_iterator()), 1);
    }
}

TEST_F(Installed, ABackupBringsTheLedgerBackAfterItsKeyIsLost) {
    const auto input = cli_.write("in/a.txt", "a");
    ASSERT_EQ(cli_.run({"compress", "-i", input.string(), "--note", "kept safe"}).exit_status, 0);
    const fs::path backup = cli_.root() / "ledger.kesrabackup";
    const std::string passphrase = "correct horse battery\n";
    auto r = cli_.run({"backup", "export", "-o", backup.string()}, passphrase);
    ASSERT_EQ(r.exit_status, 0) << r.err;

    turn_app_lock_on();
    const fs::path second = cli_.root() / "second.kesrabackup";
    r = cli_.run({"backup", "export", "-o", second.string()}, passphrase);
    EXPECT_EQ(r.exit_status, 34) << r.err;
    EXPECT_FALSE(fs::exists(second));
    r = cli_.run({"backup", "import", "-i", backup.string(), "--replace"}, passphrase);
    EXPECT_EQ(r.exit_status, 34) << r.err;
    EXPECT_EQ(r.err, "error: the app lock is on, and the command line cannot confirm it is you: turn the lock off in "
                     "the Kesra-ZIP window to use the ledger from here\n");

    auto store = keyring_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->remove(kesra::kDbKeyEntry).ok());
    // status still answers, and says which commands bring the key back.
    r = cli_.run({"status"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("ledger: the kesra key is missing or does not match the database; restore it with "
                         "`kesra-zip-cli backup import -i FILE.kesrabackup --replace`"),
              std::string::npos)
        << r.out;
    r = cli_.run({"--json", "compress", "-i", input.string()});
    EXPECT_EQ(r.exit_status, 31) << r.err;
    EXPECT_NE(r.out.find("backup restore --key FILE.kesrakey --snapshot SNAPSHOT.db --replace"), std::string::npos)
        << r.out;
    r = cli_.run({"backup", "import", "-i", backup.string()}, passphrase);
    EXPECT_EQ(r.exit_status, 40) << r.err;
    EXPECT_EQ(r.err, "error: backup error: a ledger that cannot be opened is already on this device; run the command "
                     "again with --replace to restore over it (it is kept as a .bak copy)\n");
    r = cli_.run({"backup", "import", "-i", backup.string(), "--replace"}, passphrase);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "backup imported\n");

    r = cli_.run({"--json", "search", "kept safe"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("results").size(), 1u);
    // The restored ledger is the one from before the lock was turned on.
    r = cli_.run({"--json", "status"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("ledger_lock").at("on"), false);
}

// The per-user data folder beside others in the same home: a backup from another machine imported
// into an empty second folder, and a restore from a recovery key tried in a scratch folder, leave
// the first folder its key; it goes on extracting and revealing, also once another folder is locked.
TEST_F(Installed, ImportsRestoresAndALockInOtherFoldersLeaveThePerUserFolderWorking) {
    const std::vector<std::string> per_user = {"KESRAZIP_DATA_DIR="};
    const auto folder = [](const fs::path& dir) {
        return std::vector<std::string>{"KESRAZIP_DATA_DIR=" + dir.string()};
    };
    const fs::path first = cli_.home() / ".local/share/KesraZip";
    const fs::path snaps = cli_.root() / "snapshots";
    cli_.write(first / "settings.json", nlohmann::json{{"backup", {{"auto_dir", snaps.string()}}}}.dump());
    const std::string passphrase = "correct horse battery\n";

    const auto input = cli_.write("in/a.txt", "the first folder's file");
    auto r = cli_.run({"--json", "compress", "-i", input.string(), "--print-password"}, "", per_user);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto made = nlohmann::json::parse(r.out);
    const std::string id = made.at("id");
    const std::string password = made.at("password");
    const fs::path archive = made.at("output").get<std::string>();
    const fs::path recovery = cli_.root() / "first.kesrakey";
    r = cli_.run({"recovery-key", "export", "-o", recovery.string()}, passphrase, per_user);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto snapshots = snapshot_names(snaps);
    ASSERT_FALSE(snapshots.empty());

    // Another machine's ledger, under a key of its own: a portable copy's.
    PortableCli machine;
    ASSERT_TRUE(machine.seal_key("p"));
    const auto theirs = machine.write("theirs.txt", "another machine's file");
    r = machine.run({"--unlock-stdin", "compress", "-i", theirs.string(), "--note", "from the other machine"}, "p\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const fs::path backup = cli_.root() / "other.kesrabackup";
    r = machine.run({"--unlock-stdin", "backup", "export", "-o", backup.string()}, "p\n" + passphrase);
    ASSERT_EQ(r.exit_status, 0) << r.err;

    const auto first_key = [&] {
        // The per-user folder of the program's home, not of this process's: the bare entries.
        auto store = kesra::os_secret_store_open();
        EXPECT_TRUE(store.ok());
        auto key = (*store)->get(kesra::kDbKeyEntry);
        EXPECT_TRUE(key.ok() && key->has_value());
        return key.ok() && key->has_value() ? std::move(**key) : kesra::SecretBytes();
    };
    const kesra::SecretBytes key_before = first_key();

    const fs::path second = cli_.root() / "second";
    r = cli_.run({"backup", "import", "-i", backup.string()}, passphrase, folder(second));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const fs::path scratch = cli_.root() / "scratch";
    r = cli_.run({"backup", "restore", "--key", recovery.string(), "--snapshot", (snaps / snapshots.back()).string()},
                 passphrase, folder(scratch));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // A second import into the second folder sets its own key aside, never the first folder's.
    r = cli_.run({"backup", "import", "-i", backup.string(), "--replace"}, passphrase, folder(second));
    ASSERT_EQ(r.exit_status, 0) << r.err;

    // The first folder's key was never touched, nor needs a repair.
    EXPECT_TRUE(first_key() == key_before);
    ASSERT_EQ(cli_.run({"status"}, "", per_user).exit_status, 0);
    r = cli_.run({"reveal", id}, "", per_user);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, password + "\n");
    const fs::path out = cli_.root() / "extracted";
    r = cli_.run({"extract", "-i", archive.string(), "-o", out.string()}, "", per_user);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(out))
        found = found || (e.is_regular_file() && read_file(e.path()) == "the first folder's file");
    EXPECT_TRUE(found);

    for (const fs::path& dir : {second, scratch}) {
        r = cli_.run({"--json", "search"}, "", folder(dir));
        ASSERT_EQ(r.exit_status, 0) << dir << ": " << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out).at("results").size(), 1u) << dir;
    }
    r = cli_.run({"reveal", id}, "", folder(scratch));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, password + "\n");

    // A lock turned on in another folder, its marker in the keyring too, stops that folder alone.
    {
        auto context = kesra::ledger_recover_interrupted(cli_.data(), keyring_store());
        ASSERT_TRUE(context.ok()) << context.error().message();
        ASSERT_TRUE(context->ledger
                        .write([&](kesra::SqlConnection& conn) -> kesra::Status {
                            KESRA_TRY(kesra::ledger_meta_set(conn, kesra::kMetaLockMethod, "os"));
                            return kesra::lock_store_counters(conn, *context->store, true, 0, 0);
                        })
                        .ok());
    }
    EXPECT_EQ(cli_.run({"compress", "-i", input.string(), "--print-password"}).exit_status, 34);
    r = cli_.run({"reveal", id}, "", per_user);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, password + "\n");
}

TEST_F(Installed, EachEndsWith3ForFailedItemsAnd4ForKeptOriginalsWithOneBackupPerRun) {
    const fs::path backups = cli_.root() / "backups";
    cli_.write_settings({{"backup", {{"auto_dir", backups.string()}}}});
    ASSERT_EQ(cli_.run({"status"}).exit_status, 0);
    const std::size_t before = snapshot_names(backups).size();
    const fs::path out = cli_.root() / "out";
    fs::create_directories(out);

    // Three items, the link among them fails: 3 wins over the kept originals of the other two.
    cli_.write("box/a.txt", "a");
    cli_.write("box/c.txt", "c");
    fs::create_symlink(cli_.root() / "box/a.txt", cli_.root() / "box/b-link");
    auto r = cli_.run(
        {"--json", "compress", "-i", (cli_.root() / "box").string(), "--each", "--purge", "--out-dir", out.string()},
        {}, {kTrashElsewhere});
    EXPECT_EQ(r.exit_status, 3) << r.err;
    auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1].at("ok"), false);
    EXPECT_EQ(lines[3].at("failed"), 1);
    EXPECT_EQ(lines[3].at("purge_kept"), 2);
    EXPECT_EQ(snapshot_names(backups).size(), before + 1) << "one automatic backup for the whole run";

    // No failure, originals kept: 4, and the results say ok.
    cli_.write("kept/x.txt", "x");
    cli_.write("kept/y.txt", "y");
    r = cli_.run(
        {"--json", "compress", "-i", (cli_.root() / "kept").string(), "--each", "--purge", "--out-dir", out.string()},
        {}, {kTrashElsewhere});
    EXPECT_EQ(r.exit_status, 4) << r.err;
    lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (const auto& line : lines)
        EXPECT_EQ(line.at("ok"), true) << line;
    EXPECT_EQ(lines[0].at("purge").at("reason").at("code"), "OTHER_FILESYSTEM");
    EXPECT_EQ(lines[2].at("purge_kept"), 2);
    EXPECT_TRUE(fs::exists(cli_.root() / "kept/x.txt"));
    EXPECT_EQ(snapshot_names(backups).size(), before + 2);

    // A single archive whose original was kept ends with 4 as well.
    r = cli_.run({"compress", "-i", (cli_.root() / "kept/x.txt").string(), "--purge", "--out-dir", out.string()}, {},
                 {kTrashElsewhere});
    EXPECT_EQ(r.exit_status, 4) << r.err;
    EXPECT_NE(r.out.find("\noriginals kept (OTHER_FILESYSTEM): "), std::string::npos) << r.out;
}

// Line by line through compress --pass-stdin: the portable passphrase first where one is needed,
// then the archive's password; the archive must open with exactly the expected password.
TEST(StdinOrder, ThePassphraseThenThePasswordWhateverTheLineEnds) {
    enum class Copy { portable_with_passphrase, portable_without_passphrase, installed };
    constexpr auto locked = Copy::portable_with_passphrase;
    struct Case {
        const char* what;
        Copy copy;
        std::string input;
        int status;
        std::string password_or_message;
    };
    const std::string pp = "portable pass";
    const Case cases[] = {
        {"both lines in one write", locked, pp + "\narchive pw\n", 0, "archive pw"},
        {"CRLF line ends", locked, pp + "\r\narchive pw\r\n", 0, "archive pw"},
        {"spaces belong to the password", locked, pp + "\n archive pw \n", 0, " archive pw "},
        {"last line without a line feed", locked, pp + "\narchive pw", 0, "archive pw"},
        {"only the passphrase", locked, pp + "\n", 2, "expected a password on stdin"},
        {"an empty line for the password", locked, pp + "\n\narchive pw\n", 2, "expected a password on stdin"},
        {"an empty line first", locked, "\n" + pp + "\narchive pw\n", 2, "expected the portable passphrase on stdin"},
        {"the password is not UTF-8", locked, pp + "\narchive\xff pw\n", 13, "UTF-8"},
        {"the passphrase is not UTF-8", locked, "portable\xfe\narchive pw\n", 13, "UTF-8"},
        {"the lines swapped", locked, "archive pw\n" + pp + "\n", 33, "could not unlock"},
        {"a key without passphrase reads no line for it", Copy::portable_without_passphrase, "archive pw\n", 0,
         "archive pw"},
        {"installed mode reads no passphrase", Copy::installed, "archive pw\r\n", 0, "archive pw"},
    };
    // One copy of each kind serves every row; each row writes its own archive.
    ASSERT_TRUE(private_keyring().ready()) << private_keyring().error();
    const InstalledCli installed;
    const PortableCli with_passphrase, without_passphrase;
    ASSERT_TRUE(with_passphrase.seal_key(pp));
    ASSERT_TRUE(without_passphrase.seal_key(""));
    const auto input = with_passphrase.write("in.txt", "content");
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = with_passphrase.root() / ("out-" + std::to_string(++row) + ".zip");
        const std::vector<std::string> args = {"--unlock-stdin", "compress",    "-i", input.string(), "-o",
                                               archive.string(), "--pass-stdin"};
        const auto r = c.copy == Copy::installed ? installed.run(args, c.input)
                       : c.copy == locked        ? with_passphrase.run(args, c.input)
                                                 : without_passphrase.run(args, c.input);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(seven_test(archive, c.password_or_message), 0);
            EXPECT_NE(seven_test(archive, c.password_or_message + "x"), 0);
        } else {
            EXPECT_NE(r.err.find(c.password_or_message), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(archive));
        }
    }
}

} // namespace
