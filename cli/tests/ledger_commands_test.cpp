// search, reveal and status run as the program in a portable copy whose key is sealed without a
// passphrase; the records are written beforehand through the core on the same data directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_sandbox.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/secret_store.hpp"

namespace {

namespace fs = std::filesystem;
using kesra::test::PortableCli;
using kesra::test::ProcessResult;

// Well-formed UUIDs, as add_record needs: it dereferences the parsed id without a check.
const std::string kIdA = "11111111-1111-4111-8111-111111111111";
const std::string kIdB = "22222222-2222-4222-8222-222222222222";
const std::string kIdPdf = "33333333-3333-4333-8333-333333333333";

// GoogleTest builds a new fixture object for each test, so every test starts with its own program
// copy and an empty ledger. Tests fill it through write_ledger, then run the program on the same
// data directory.
class LedgerCommands : public ::testing::Test {
protected:
    // The empty passphrase must match the one write_ledger unlocks with. A failed ASSERT in SetUp
    // keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(copy_.seal_key("")); }

    fs::path data() const { return copy_.data(); }

    // Opens the ledger as the program does, runs `steps` in one write transaction and closes it.
    template <class Steps> void write_ledger(Steps steps) {
        // The key store has to be unlocked before the ledger is opened with it. The opened ledger
        // is local to this function, so it is released before a test starts the program on the
        // same files.
        auto store = std::make_shared<kesra::PortableKeyStore>(data());
        ASSERT_TRUE(kesra::portable_unlock(*store, kesra::SecretString()).ok());
        auto context = kesra::ledger_recover_interrupted(data(), store);
        ASSERT_TRUE(context.ok()) << context.error().message();
        // The status returned by `steps` is the result of the write, so a step that fails inside
        // the lambda is reported by the assertion below.
        const kesra::Status written = context->ledger.write([&](kesra::SqlConnection& conn) { return steps(conn); });
        ASSERT_TRUE(written.ok()) << written.error().message();
    }

    // Brings a record to its finished state as two steps: it is inserted as pending, then marked
    // ok with the completion data. If the insert fails, the function returns at once and nothing
    // is marked. The paths, hash and size are made up; no such ZIP is written.
    static kesra::Status add_record(kesra::SqlConnection& conn, const std::string& id, const std::string& label,
                                    const std::string& note, std::string_view password,
                                    std::optional<std::string_view> owner = std::nullopt) {
        kesra::PendingRecord rec;
        rec.id = *kesra::Uuid::parse(id);
        rec.label = label;
        rec.source_path = "/home/user/" + label;
        rec.output_path = "/home/user/" + label + ".zip";
        rec.note = note;
        rec.password = kesra::SecretString(password);
        rec.encrypted = true;
        // Only a record given an owner password stores one. RevealRefusals relies on the first
        // record having none.
        if (owner)
            rec.owner_password = kesra::SecretString(*owner);
        KESRA_TRY(kesra::ledger_insert_pending_record(conn, rec));
        kesra::RecordCompletion done;
        done.label = label;
        done.output_path = rec.output_path;
        done.sha256 = std::string(64, 'a');
        done.zip_size = 100;
        done.entry_count = 1;
        return kesra::ledger_mark_record_ok(conn, rec.id, done);
    }

    // The order of insertion is the order of age: the contract is the newest and the holiday
    // photos the oldest. The search tests rely on this, and on which words stand in the label and
    // which in the note.
    void add_three() {
        write_ledger([](kesra::SqlConnection& conn) -> kesra::Status {
            KESRA_TRY(add_record(conn, kIdA, "holiday photos", "for mum", "pw-A"));
            KESRA_TRY(add_record(conn, kIdB, "tax papers", "", "pw-B"));
            return add_record(conn, kIdPdf, "contract", "signed", "pw-pdf", "owner-secret");
        });
    }

    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {}) {
        return copy_.run(args, input);
    }

    // A log that was not written reads as an empty string. Tests that parse the result then fail,
    // because empty text is not valid JSON.
    std::string read_log() const {
        std::ifstream in(copy_.root() / "run.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    PortableCli copy_;
};

// Keeps the order of the results, so comparing the list checks the sorting as well as the matches.
// A result without an id throws.
std::vector<std::string> ids_of(const nlohmann::json& results) {
    std::vector<std::string> ids;
    for (const auto& r : results)
        ids.push_back(r.at("id").get<std::string>());
    return ids;
}

TEST_F(LedgerCommands, SearchOnAnEmptyLedger) {
    auto r = cli({"search"});
    // Finding nothing is a success with no text. In JSON the results are an empty array, so the
    // key can be relied on.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = cli({"--json", "search"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "{\"command\":\"search\",\"ok\":true,\"results\":[]}\n");
}

TEST_F(LedgerCommands, SearchListsMatchesNewestFirst) {
    add_three();
    auto r = cli({"--json", "search"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(ids_of(j.at("results")), (std::vector<std::string>{kIdPdf, kIdB, kIdA}));
    // Search results never carry the password; reveal is the command that prints it.
    EXPECT_FALSE(j.at("results")[0].contains("password"));

    // Every word must match; surrounding spaces do not count.
    r = cli({"--json", "search", "  holiday mum "});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(ids_of(nlohmann::json::parse(r.out).at("results")), std::vector<std::string>{kIdA});
    // Each word matches some record, but no single record has both, so nothing is listed.
    r = cli({"--json", "search", "holiday tax"});
    EXPECT_TRUE(nlohmann::json::parse(r.out).at("results").empty());

    // 0 lists one record.
    r = cli({"--json", "search", "--limit", "0"});
    EXPECT_EQ(ids_of(nlohmann::json::parse(r.out).at("results")), std::vector<std::string>{kIdPdf});
    // A limit above the number of records is accepted and lists all three.
    r = cli({"--json", "search", "--limit", "5000"});
    EXPECT_EQ(nlohmann::json::parse(r.out).at("results").size(), 3U);
}

TEST_F(LedgerCommands, SearchTextLinesAndQuietLogging) {
    add_three();
    auto r = cli({"search", "tax"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Time, id, label, note: an empty note leaves the two spaces at the end.
    ASSERT_GE(r.out.size(), 19U);
    EXPECT_EQ(r.out.substr(19), "  " + kIdB + "  tax papers  \n");

    // Quiet empties standard output only; the log still receives the complete results.
    r = cli({"-q", "--log", (copy_.root() / "run.log").string(), "search"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    const auto line = nlohmann::json::parse(read_log());
    EXPECT_EQ(line.at("command"), "search");
    EXPECT_EQ(line.at("results").size(), 3U);
}

TEST_F(LedgerCommands, RevealPrintsThePasswordAndNeverLogsIt) {
    add_three();
    const auto log = (copy_.root() / "run.log").string();
    // The password is what the command is for, so it is printed even with -q.
    auto r = cli({"-q", "--log", log, "reveal", kIdA});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "pw-A\n");

    r = cli({"--json", "--log", log, "reveal", kIdB});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The whole object is compared, so an extra key in the output would fail here as well.
    EXPECT_EQ(nlohmann::json::parse(r.out),
              (nlohmann::json{{"ok", true}, {"command", "reveal"}, {"id", kIdB}, {"password", "pw-B"}}));

    // This record has two passwords; --owner selects the second, and the text is the password
    // alone.
    r = cli({"--log", log, "reveal", "--owner", kIdPdf});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "owner-secret\n");

    const std::string logged = read_log();
    // The three user passwords share the prefix "pw-", which occurs in no label, note or id, so
    // one search covers all of them.
    EXPECT_EQ(logged.find("pw-"), std::string::npos);
    EXPECT_EQ(logged.find("owner-secret"), std::string::npos);
    std::istringstream lines(logged);
    std::string first;
    // The three runs share one log with a line for each, so the first line belongs to the first
    // reveal. Parsing it also shows that the log was not empty, which would have let the two
    // searches above pass without proving anything.
    std::getline(lines, first);
    const auto j = nlohmann::json::parse(first);
    EXPECT_EQ(j.at("command"), "reveal");
    EXPECT_EQ(j.at("id"), kIdA);
    EXPECT_FALSE(j.contains("password"));
}

TEST_F(LedgerCommands, RevealRefusals) {
    add_three();
    // A well-formed id that no record has. It is refused with the same status as malformed text,
    // but the message names the id that was not found.
    const std::string unknown = "44444444-4444-4444-8444-444444444444";
    auto r = cli({"reveal", unknown});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no ledger record with id " + unknown), std::string::npos) << r.err;

    // The record exists and has a user password. Asking for the owner password does not fall back
    // to it but is refused.
    r = cli({"reveal", "--owner", kIdA});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("no owner password for record " + kIdA), std::string::npos) << r.err;

    r = cli({"reveal", "not-a-uuid"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
}

TEST_F(LedgerCommands, StatusOnAFreshLedger) {
    auto r = cli({"--json", "status"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("command"), "status");
    EXPECT_EQ(j.at("mode"), "portable");
    EXPECT_EQ(j.at("status").at("records"), 0);
    EXPECT_EQ(j.at("status").at("data_dir"), data().string());
    EXPECT_TRUE(j.at("status").at("recovery_key_created_at").is_null());
    EXPECT_TRUE(j.at("status").at("auto_backup_dir").is_null());
    EXPECT_EQ(j.at("ledger_lock"), (nlohmann::json{{"on", false}, {"method", "none"}, {"required", false}}));
    // A new ledger has no recovery key yet, so one warning is normal and the exit status stays 0.
    ASSERT_EQ(j.at("warnings").size(), 1U);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(j.at("warnings")[0].get<std::string>().rfind("RECOVERY_KEY_MISSING: no recovery key", 0), 0U);

    // The text is shown even under --quiet.
    r = cli({"-q", "status"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The complete text is compared, so the order of the lines is fixed too. Values that are not
    // set still get a line, such as "off" or "-".
    EXPECT_EQ(r.out, "data: " + data().string() +
                         "\nrecords: 0\nledger lock: off\nrecovery key: NOT CREATED\nauto backup: off\n"
                         "last auto backup: -\nwarning: RECOVERY_KEY_MISSING: no recovery key has been created; "
                         "if this PC is lost, every ledger password is lost (create one in the app or with "
                         "`kesra-zip-cli recovery-key export`)\n");
}

TEST_F(LedgerCommands, StatusWarningsInTheirOrder) {
    add_three();
    // The failure is planted as ledger metadata, so no backup has to fail for the warning to
    // appear.
    write_ledger([](kesra::SqlConnection& conn) {
        return kesra::ledger_meta_set(conn, kesra::kMetaLastAutoBackupError, "the backup folder is gone");
    });
    // The marker is a file in the data directory whose name starts with settings.json.bad-. Status
    // reports its full path, which is why the expected warning below is built from that path.
    copy_.write("KesraZipData/settings.json.bad-2026-01-01T00-00-00Z", "{");
    auto r = cli({"--json", "status"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("status").at("records"), 3);
    const auto bad = (data() / "settings.json.bad-2026-01-01T00-00-00Z").string();
    EXPECT_EQ(j.at("status").at("unreadable_settings"), bad);
    ASSERT_EQ(j.at("warnings").size(), 3U);
    // The order is fixed: recovery key, then backup, then settings. The first warning is checked
    // by its prefix only, as StatusOnAFreshLedger has its full text.
    EXPECT_EQ(j.at("warnings")[0].get<std::string>().rfind("RECOVERY_KEY_MISSING: ", 0), 0U);
    EXPECT_EQ(j.at("warnings")[1], "AUTO_BACKUP_FAILED: the backup folder is gone");
    EXPECT_EQ(j.at("warnings")[2], "SETTINGS_UNREADABLE: a settings file could not be read and was kept as " + bad +
                                       "; the default settings are in use (delete that file to stop this warning)");

    // With a recovery key and the other two mended, no warning is left.
    fs::remove(bad);
    write_ledger([](kesra::SqlConnection& conn) -> kesra::Status {
        KESRA_TRY(kesra::ledger_meta_delete(conn, kesra::kMetaLastAutoBackupError));
        // Recording the creation time is enough to end the warning; no key is exported in this
        // test.
        return kesra::ledger_meta_set(conn, kesra::kMetaRecoveryKeyCreatedAt, "2026-02-01T10:00:00.000000Z");
    });
    r = cli({"--json", "status"});
    j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j.at("warnings").empty());
    EXPECT_EQ(j.at("status").at("recovery_key_created_at"), "2026-02-01T10:00:00.000000Z");
}

// What status says of the lock holds: search, reveal and backups refuse; status answers.
TEST_F(LedgerCommands, TheAppLockStopsSearchRevealAndBackupsButNotStatus) {
    add_three();
    // The lock method is written straight into the ledger, so the test needs no system prompt. The
    // records go in first, so the refusals below concern a ledger that has something to show.
    write_ledger([](kesra::SqlConnection& conn) { return kesra::ledger_meta_set(conn, kesra::kMetaLockMethod, "os"); });
    const std::string backup = (copy_.root() / "locked.kesrabackup").string();
    for (const auto& args : {std::vector<std::string>{"search"}, std::vector<std::string>{"reveal", kIdA},
                             std::vector<std::string>{"backup", "export", "-o", backup}}) {
        // The line of input is offered to every command, so a backup export that wants a
        // passphrase has one and the refusal comes from the lock.
        const auto r = cli(args, "a long passphrase\n");
        EXPECT_EQ(r.exit_status, 34) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
    // A refused export must not leave a file at the chosen path.
    EXPECT_FALSE(fs::exists(backup));
    auto r = cli({"--json", "status"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // "on" follows from the stored method. "required" stays false because it is a separate value
    // that setting the method does not change.
    EXPECT_EQ(nlohmann::json::parse(r.out).at("ledger_lock"),
              (nlohmann::json{{"on", true}, {"method", "os"}, {"required", false}}));
    r = cli({"status"});
    // The leading newline ties the match to the start of a line. Only this line is compared, as
    // the full text is covered by StatusOnAFreshLedger.
    EXPECT_NE(r.out.find("\nledger lock: on (search, reveal and backups are refused here, and extract tries no saved "
                         "password)\n"),
              std::string::npos)
        << r.out;
}

} // namespace
