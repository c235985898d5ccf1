// The commands that replace, reopen, back up and describe the ledger, in process over real ledgers
// (through the codec, the key in gnome-keyring on the private bus, or in real `kesra.key` files of a
// portable copy): the program's and the ledger's status after real failed opens, portable
// passphrases, backups and restores with the lock's decisions, start-over, reset and reopen,
// default passwords and the file hash check.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture_guard/capture_guard.hpp"
#include "commands/app.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"
#include "kesra/crypto.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_restore.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/secret_store.hpp"
#include "state/lock_gate.hpp"
#include "support/command_rig.hpp"
#include "support/door_errors.hpp"
#include "support/file_bytes.hpp"
#include "support/forked_child.hpp"
#include "support/ledger_rows.hpp"
#include "support/memory_secret_store.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CommandRig;
using test::RigSetup;

// Exact text of the locked-ledger refusal. The tests compare it with the whole reply as a string,
// so a change in field order, spacing or wording fails them even when the parsed JSON would be
// equal.
const std::string kLocked = R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";
const std::string kUnlockFailed =
    R"j({"code":"UNLOCK_FAILED","message":"could not unlock the portable kesra (wrong passphrase or damaged key file)"})j";
// The record count appears twice, in the sentence and as the `records` field. It fits a ledger
// holding exactly one record, which is what a single `add_record` call leaves in a fresh rig.
const std::string kHoldsOne =
    R"({"code":"BACKUP_ERROR","message":"backup error: the ledger on this device holds 1 record; restoring replaces )"
    R"(it and keeps it as a .bak copy","records":1})";
const std::string kInUse =
    R"({"code":"INVALID_ARGUMENT","message":"invalid argument: the ledger is in use; try again in a moment"})";

// Text that is not JSON makes the parse throw, which GoogleTest reports as a failure of the
// running test. Parsed objects come back with sorted keys, so a check on written order has to use
// `reply.text`.
json parsed(const test::RigReply& reply) {
    return json::parse(reply.text);
}

// Truncates a file that is already there. The stream is a temporary, so the bytes are flushed and
// the file closed by the end of the statement, before the caller's next step opens it.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Matches anywhere in the name, so `.bak-` finds a kept copy whatever follows it. A folder with no
// names gives false, which the tests read as "nothing was renamed".
bool any_name_contains(const fs::path& dir, std::string_view part) {
    const auto names = test::folder_names_if_any(dir);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

// Reads the row straight from the database, past the commands and their lock check. The guard ends
// with the function, so the ledger is free again for the next command. A key that is not stored
// gives `nullopt`.
std::optional<std::string> meta_of(LedgerContext& ledger, std::string_view key) {
    auto guard = ledger.ledger.lock();
    return ledger_meta_get(guard.conn(), key).value();
}

// Returns the first column of the first row, so the query must yield at least one, as `count(*)`
// does. The checks are EXPECT because the ASSERT macros need a function that returns nothing.
std::int64_t count_of(LedgerContext& ledger, const std::string& sql) {
    auto guard = ledger.ledger.lock();
    auto stmt = guard->prepare(sql);
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->step().value());
    return stmt->column_int64(0);
}

// The data folder's key from gnome-keyring.
SecretBytes keyring_key() {
    // The entry must exist: the optional is dereferenced unchecked. The bytes are moved out of the
    // temporary result instead of being copied.
    return std::move(*os_secret_store()->get(kDbKeyEntry).value());
}

// A ledger at `data` whose key is held only by a store that then goes away: the keyring lacks it.
void ledger_under_another_key(const fs::path& data) {
    // The opening creates the ledger and puts its new key into `elsewhere`, which dies at the end
    // of this function. What stays behind is a `kesra.db` that no later opening through the
    // keyring can find a key for.
    test::MemorySecretStore elsewhere;
    ASSERT_TRUE(ledger_open(data, elsewhere).ok());
}

// A ledger at `data` under the keyring's key, then changed through a raw connection.
void ledger_then(const fs::path& data, std::string_view sql) {
    // The opened ledger is a temporary that is gone by the end of this statement, so the raw
    // connection below does not compete with it. This opening also puts the key into the keyring
    // when there was none, and `keyring_key()` relies on that.
    ASSERT_TRUE(ledger_open(data, *os_secret_store()).ok());
    auto conn = ledger_open_connection(data / "kesra.db", keyring_key());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(std::string(sql)).ok());
}

// A state over `data` that is not the shell's: for the outcome of openings a rig cannot repeat.
std::shared_ptr<AppState> state_over(const fs::path& data, std::shared_ptr<SecretStore> store, bool portable = false) {
    // Builds by hand the parts of a state that an opening needs. `app_open_ledger` reports nothing
    // here: its outcome, a handle or an error, is kept in the state, where `ready` and
    // `app_status_text` find it.
    auto state = std::make_shared<AppState>();
    state->jobs = std::make_shared<JobSystem>();
    state->data_dir_path = data;
    if (portable) {
        // Both pointers share one store. Unlocking `portable_store` later therefore also gives
        // `secret_store` the passphrase, and a second `app_open_ledger` on the same state can
        // succeed. The `store` argument is ignored for a portable copy.
        state->portable = true;
        state->portable_store = std::make_shared<PortableKeyStore>(data);
        state->secret_store = state->portable_store;
    } else {
        state->secret_store = std::move(store);
    }
    app_open_ledger(*state);
    return state;
}

bool ready(const AppState& state) {
    // `ledger_handle` yields either a handle or an error record. The handle taken for this
    // question is a temporary and is dropped at once, so asking does not leave a holder behind
    // that could block a restore or a reset.
    return std::holds_alternative<LedgerHandle>(ledger_handle(state));
}

// ---- The program's status and the ledger's

TEST(AppStatus, AnOpenLedgerIsReadyAndAnEmptyLedgerHasNothingToTell) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    const auto reply = rig.call("app_status");
    ASSERT_TRUE(reply.ok) << reply.text;
    const json status = parsed(reply);
    // Used only for the number of keys: together with the list of fourteen names below it shows
    // that no further key was added to the status.
    std::vector<std::string> keys;
    for (auto it = status.begin(); it != status.end(); ++it)
        keys.push_back(it.key());
    // The written order, not nlohmann's sorted one.
    const std::string text = reply.text;
    // Collects where each key is found in the text. A missing key gives `npos`, the largest value:
    // in the middle of the list it breaks the ascending order, and at the end it is caught by the
    // separate check of `at.back()`.
    std::vector<std::size_t> at;
    for (const char* key : {"version", "build", "commit", "ready", "error", "data_dir", "cli_available", "effects",
                            "mode", "problem", "can_reset", "update_offered", "web_links", "theme"})
        at.push_back(text.find(std::string("\"") + key + "\":"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << text;
    EXPECT_EQ(keys.size(), 14u);
    EXPECT_EQ(status["version"], "0.1.0");
    EXPECT_EQ(status["build"], 4);
    // `regex_match` has to cover the whole string, so this demands exactly twelve lowercase hex
    // digits, neither a longer hash nor an empty one.
    EXPECT_TRUE(std::regex_match(status["commit"].get<std::string>(), std::regex("[0-9a-f]{12}"))) << status["commit"];
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["error"], nullptr);
    EXPECT_EQ(status["data_dir"], rig.state().data_dir_path.string());
    EXPECT_EQ(status["cli_available"], true);
    EXPECT_EQ(status["effects"], false);
    EXPECT_EQ(status["mode"], "installed");
    EXPECT_EQ(status["problem"], nullptr);
    EXPECT_EQ(status["can_reset"], false);
    EXPECT_EQ(status["update_offered"], false);
    EXPECT_EQ(status["web_links"], true);
    EXPECT_EQ(status["theme"], "system");

    const auto summary = rig.call("kesra_status");
    ASSERT_TRUE(summary.ok) << summary.text;
    // Compares the whole text, which fixes the field order and the nulls of a new ledger. The
    // folder is pasted in unescaped, so this holds for paths without characters that JSON escapes,
    // such as quotes or backslashes.
    EXPECT_EQ(summary.text,
              R"({"data_dir":")" + rig.state().data_dir_path.string() +
                  R"(","records":0,"recovery_key_created_at":null,"auto_backup_dir":null,)"
                  R"("last_auto_backup_at":null,"last_auto_backup_error":null,"unreadable_settings":null,)"
                  R"("other_ledger_snapshots":[]})");
}

// Each opening fails for real: another ledger's database, a damaged one, a newer one, a data
// folder that is a file, a keyring that fails (the one fake: a store told to fail, since the
// shared keyring cannot be stopped for one opening), and the two states of a portable copy.
TEST(AppStatus, FailedOpensGiveTheirProblemAndWhetherAResetIsOffered) {
    auto& session = test::SecretServiceSession::shared();
    ASSERT_TRUE(session.ready()) << session.error();
    ASSERT_TRUE(os_secret_store_setup().ok());
    // One failed opening. `prepare` shapes the data folder before the state is built, `store`
    // supplies the key store for it, and the remaining fields are the expected status. `problem`
    // is JSON so that a portable copy can expect null there.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;
        std::function<std::shared_ptr<SecretStore>()> store;
        bool portable;
        std::string code;
        json problem;
        bool can_reset;
    };
    const auto keyring = [] { return os_secret_store(); };
    const auto failing = [] {
        auto store = std::make_shared<test::MemorySecretStore>();
        store->fail_get = CoreError::key_store("the keyring went away");
        return std::shared_ptr<SecretStore>(store);
    };
    // In this table a reset is offered only for `key_missing` and `corrupt`. A newer ledger, a
    // folder that cannot be used, a failing keyring and a portable copy waiting for its passphrase
    // all report false.
    const std::vector<Case> cases{
        {"no key", ledger_under_another_key, keyring, false, "KEY_MISSING", "key_missing", true},
        {"damaged", [](const fs::path& d) { ledger_then(d, "PRAGMA user_version = 0;"); }, keyring, false, "DB_ERROR",
         "corrupt", true},
        {"schema 9", [](const fs::path& d) { ledger_then(d, "PRAGMA user_version = 9;"); }, keyring, false, "DB_ERROR",
         "newer", false},
        // The key stays in the keyring; a new, empty ledger must not take the lost one's place.
        {"kesra.db removed",
         [](const fs::path& d) {
             // The statement changes nothing. `ledger_then` is used here for its first half, which
             // makes a real ledger and leaves its key in the keyring before the database files are
             // taken away.
             ledger_then(d, "SELECT 1;");
             remove_db_files(d / "kesra.db");
         },
         keyring, false, "DB_ERROR", "corrupt", true},
        {"kesra.db cut to 0 bytes",
         [](const fs::path& d) {
             // SQLite takes a file of 0 bytes for a new, empty database and raises no error of its
             // own, so this case shows that the opening tells such a file from a first start.
             ledger_then(d, "SELECT 1;");
             remove_db_files(d / "kesra.db");
             write_file(d / "kesra.db", "");
         },
         keyring, false, "DB_ERROR", "corrupt", true},
        {"folder is a file",
         [](const fs::path& d) {
             // With a plain file where the folder should be, nothing can be created or read
             // beneath it, so the opening fails on the file system before any database or key
             // question arises.
             fs::remove_all(d);
             write_file(d, "x");
         },
         keyring, false, "IO_ERROR", "io", false},
        {"keyring fails", [](const fs::path&) {}, failing, false, "KEYSTORE_ERROR", "key_store", false},
        {"portable not set up", [](const fs::path&) {}, keyring, true, "PORTABLE_SETUP", nullptr, false},
        {"portable locked",
         [](const fs::path& d) {
             // This store knows the passphrase but goes away with the function. `state_over` makes
             // its own store over the same folder, which has only the sealed key file and so
             // reports the copy as locked.
             PortableKeyStore store(d);
             ASSERT_TRUE(keystore_portable_create(store, SecretString("a passphrase")).ok());
         },
         keyring, true, "PORTABLE_LOCKED", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyring is shared by the tests of this process, so a key left by an earlier case
        // would still be there. The "no key" case needs it gone, and the cases that make a ledger
        // should start with a key of their own.
        ASSERT_TRUE(os_secret_store()->remove(kDbKeyEntry).ok());
        test::TempDir dir;
        const fs::path data = dir / "data";
        fs::create_directories(data);
        c.prepare(data);
        // The stored theme needs no ledger: the problem screens are drawn in it.
        const bool folder = fs::is_directory(data);
        if (folder)
            write_file(data / "settings.json", R"({"version": 2, "theme": "dark"})");
        auto state = state_over(data, c.store(), c.portable);
        const json status = json::parse(app_status_text(*state));
        EXPECT_EQ(status["theme"], folder ? "dark" : "system");
        EXPECT_EQ(status["ready"], false);
        EXPECT_EQ(status["error"]["code"], c.code);
        // For a portable copy the code alone carries the meaning, to be set up or to be unlocked,
        // and the message stays empty.
        if (c.portable) {
            EXPECT_EQ(status["error"]["message"], "");
        }
        EXPECT_EQ(status["problem"], c.problem);
        EXPECT_EQ(status["can_reset"], c.can_reset);
        EXPECT_EQ(status["mode"], c.portable ? "portable" : "installed");

        // Every ledger command answers the same record.
        CommandContext context(*state, "main");
        // The handler is called directly, since there is no rig around this state. The failed
        // opening is not an error of the call: `ok()` is true and the record travels inside an
        // answer of the error form, so the form has to be checked first.
        auto summary = commands::kesra_status(context, NoArgs{});
        ASSERT_TRUE(summary.ok());
        ASSERT_EQ(summary->form(), Answer::Form::error);
        EXPECT_EQ(summary->error_record().code, c.code);
    }
}

// A ledger whose pages are damaged: found at the opening, or by the first ledger call that meets
// the damage later; either way the window is told the damaged-ledger problem, with restore and
// reset, and not that the ledger is ready.
TEST(AppStatus, DamagedPagesFoundAtTheOpeningAreTheDamagedLedgerProblem) {
    // The same store serves the openings in `prepare` and the rig's own opening. With another
    // store the rig would miss the key and report that instead of the damage.
    auto store = std::make_shared<test::MemorySecretStore>();
    RigSetup setup;
    setup.store = store;
    // Lets the rig come up although the ledger does not open, so that the status commands can be
    // asked about it.
    setup.must_open = false;
    setup.prepare = [&](const fs::path& data) {
        {
            auto ledger = ledger_open(data, *store);
            ASSERT_TRUE(ledger.ok()) << ledger.error().message();
            auto guard = ledger->lock();
            // 24 values of 3000 bytes make 72,000 bytes of content, so the database reaches well
            // past byte 12,288, where the damage below ends.
            for (int i = 0; i < 24; ++i)
                ASSERT_TRUE(ledger_meta_set(guard.conn(), "filler-" + std::to_string(i), std::string(3000, 'f')).ok());
        }
        {
            // Opened again after the guard and the first handle have gone. The checkpoint brings
            // pages out of the write-ahead log into `kesra.db`; a newer copy of a page left in a
            // log would be read in place of the damaged one.
            auto ledger = ledger_open(data, *store);
            ASSERT_TRUE(ledger.ok());
            ASSERT_TRUE(ledger_checkpoint(*ledger).ok());
        }
        // Overwrites bytes 4096 to 12,287 in place, 8192 bytes from offset 4096. The start of the
        // file stays as it was, and the length does not change, so the damage lies in the pages
        // and not in a missing or shortened file.
        const int fd = ::open((data / "kesra.db").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string damage(8192, '\x5a');
        ASSERT_EQ(::pwrite(fd, damage.data(), damage.size(), 4096), static_cast<ssize_t>(damage.size()));
        ::close(fd);
    };
    CommandRig damaged(setup);
    ASSERT_EQ(damaged.error(), "");
    const json at_open = parsed(damaged.call("app_status"));
    EXPECT_EQ(at_open["ready"], false);
    EXPECT_EQ(at_open["problem"], "corrupt");
    EXPECT_EQ(at_open["can_reset"], true);
    EXPECT_EQ(at_open["error"]["code"], "DB_ERROR");
    EXPECT_NE(at_open["error"]["message"].get<std::string>().find("the ledger is damaged"), std::string::npos);
}

TEST(AppStatus, ALedgerCallThatMeetsDamagedPagesTurnsTheStatusToTheDamagedLedger) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    // Both errors here are made by `CoreError::db` and differ only in their text, so it is the
    // message that decides whether the status turns. They are handed in directly; no page of this
    // rig's ledger is really damaged.
    app_note_ledger_error(rig.state(), CoreError::db("database is locked"));
    EXPECT_EQ(parsed(rig.call("app_status"))["ready"], true) << "an error that is no damage changes nothing";
    app_note_ledger_error(rig.state(), CoreError::db("database disk image is malformed"));
    const json later = parsed(rig.call("app_status"));
    EXPECT_EQ(later["ready"], false);
    EXPECT_EQ(later["problem"], "corrupt");
    EXPECT_EQ(later["can_reset"], true);
    EXPECT_EQ(later["error"]["message"], "database error: database disk image is malformed");
}

// ---- Portable passphrases

TEST(PortableCommands, AnEmptyPassphraseOpensUnaskedAtTheNextStart) {
    CommandRig rig(RigSetup{.portable = true, .must_open = false});
    ASSERT_EQ(rig.error(), "");
    // Before there is a key file the copy asks to be set up, and `portable_has_passphrase` answers
    // true. It turns false only once a key has been made with an empty passphrase, as the second
    // check of it shows.
    EXPECT_EQ(parsed(rig.call("app_status"))["error"], (json{{"code", "PORTABLE_SETUP"}, {"message", ""}}));
    EXPECT_EQ(rig.call("portable_has_passphrase").text, "true");
    EXPECT_EQ(rig.call("portable_create", {{"passphrase", ""}}).text, "null");
    const json status = parsed(rig.call("app_status"));
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["mode"], "portable");
    EXPECT_EQ(rig.call("portable_has_passphrase").text, "false");
    // A second create is refused, so the key that already opens the ledger is not replaced by one
    // that could not.
    EXPECT_EQ(rig.call("portable_create", {{"passphrase", "x"}}).text,
              test::invalid("this portable kesra already has a key"));

    // Stands for the next start: a new state with a store of its own over the same folder, while
    // the rig still has the ledger open. It becomes ready without any call to `portable_unlock`.
    auto again = state_over(rig.state().data_dir_path, nullptr, true);
    EXPECT_TRUE(ready(*again));
}

TEST(PortableCommands, AWrongPassphraseKeepsTheCopyLockedAndTheRightOneOpensIt) {
    // Declared before the rig because `prepare` captures it by reference. The key file is made
    // from a clone, so the original can still be typed into `portable_unlock` further down.
    const SecretString passphrase("a portable passphrase");
    CommandRig rig(RigSetup{.portable = true,
                            .prepare =
                                [&](const fs::path& d) {
                                    PortableKeyStore store(d);
                                    ASSERT_TRUE(keystore_portable_create(store, passphrase.clone()).ok());
                                },
                            .must_open = false});
    ASSERT_EQ(rig.error(), "");
    const std::string locked = R"({"code":"PORTABLE_LOCKED","message":""})";
    EXPECT_EQ(parsed(rig.call("app_status"))["error"], json::parse(locked));
    EXPECT_EQ(rig.call("kesra_status").text, locked);
    EXPECT_EQ(rig.call("portable_has_passphrase").text, "true");
    // The failed attempt changes nothing: the next call still gets the same `PORTABLE_LOCKED`
    // record, and the right passphrase is accepted afterwards.
    EXPECT_EQ(rig.call("portable_unlock", {{"passphrase", "not it"}}).text, kUnlockFailed);
    EXPECT_EQ(rig.call("kesra_status").text, locked);

    EXPECT_EQ(rig.call("portable_unlock", {{"passphrase", passphrase.view()}}).text, "null");
    EXPECT_EQ(parsed(rig.call("app_status"))["ready"], true);
    EXPECT_TRUE(rig.call("kesra_status").ok);
    EXPECT_EQ(rig.call("portable_has_passphrase").text, "true");
}

// Without the other entries resealed, the lock's marker stays under the old passphrase and every
// lock status fails once the program starts again.
TEST(PortableCommands, AfterAChangeTheLockAndBackupsStillWorkAlsoAfterARestart) {
    CommandRig rig(RigSetup{.portable = true, .must_open = false});
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.call("portable_create", {{"passphrase", "the old passphrase"}}).text, "null");
    ASSERT_TRUE(rig.set_lock(false).ok()); // writes the marker
    const fs::path data = rig.state().data_dir_path;
    // The lock's entry is a sealed file of its own beside `kesra.key`. Without this check the test
    // could pass with no second file there to be resealed, which is the very thing it is about.
    ASSERT_TRUE(fs::exists(data / "kesra.key.ledger-lock-v1"));

    // A change with the wrong old passphrase must leave the files as they were. The call that
    // follows proves it, since it still succeeds with the real old passphrase.
    EXPECT_EQ(rig.call("portable_change_passphrase", {{"old", "wrong"}, {"new", "x"}}).text, kUnlockFailed);
    ASSERT_EQ(
        rig.call("portable_change_passphrase", {{"old", "the old passphrase"}, {"new", "the new passphrase"}}).text,
        "null");
    // First the running program: its store has to go on with the new passphrase in memory, or it
    // could not open the marker it has just resealed. The export shows that the database key is
    // still at hand as well.
    EXPECT_EQ(parsed(rig.call("lock_status"))["on"], false);
    test::TempDir out;
    EXPECT_EQ(
        rig.call("backup_export", {{"path", (out / "b.kesrabackup").string()}, {"passphrase", "0123456789"}}).text,
        "null");

    // A new store knows nothing from memory, so it shows what the files themselves accept. Reading
    // the marker through it proves that this file was sealed again too, and not `kesra.key` alone.
    PortableKeyStore restarted(data);
    EXPECT_FALSE(kesra::portable_unlock(restarted, SecretString("the old passphrase")).ok());
    ASSERT_TRUE(kesra::portable_unlock(restarted, SecretString("the new passphrase")).ok());
    auto marker = restarted.get(kLockMarkerEntry);
    ASSERT_TRUE(marker.ok()) << marker.error().message();
    // The same check through the program's own opening: the first attempt finds the copy locked,
    // the state's store is then unlocked, and the second `app_open_ledger` on the same state
    // succeeds.
    auto again = state_over(data, nullptr, true);
    EXPECT_FALSE(ready(*again)); // asks for the new passphrase
    ASSERT_TRUE(kesra::portable_unlock(*again->portable_store, SecretString("the new passphrase")).ok());
    app_open_ledger(*again);
    ASSERT_TRUE(ready(*again));
    auto status = ledger_lock_status(*std::get<LedgerHandle>(ledger_handle(*again)));
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_FALSE(status->on);
}

// A marker that no longer opens (a change cut short between two files) keeps the lock on.
TEST(PortableCommands, AMarkerUnderAnotherPassphraseReadsAsOn) {
    CommandRig rig(RigSetup{.portable = true, .must_open = false});
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.call("portable_create", {{"passphrase", "mine"}}).text, "null");
    // The sealed content says the lock is off. If the status below is on, it cannot come from
    // reading this marker, only from failing to open it.
    auto sealed = seal_with_passphrase(SealedMagic::portable_key, crypto::as_bytes(std::string_view(R"({"on":false})")),
                                       SecretString("another"));
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(portable_key_write(rig.state().data_dir_path / "kesra.key.ledger-lock-v1", *sealed).ok());
    const json status = parsed(rig.call("lock_status"));
    EXPECT_EQ(status["on"], true) << status;
}

TEST(PortableCommands, AnInstalledProgramIsNoPortableCopy) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    // Each command gets arguments that are well formed for it, so the refusal comes from the
    // handler and not from the argument check. The missing `kesra.key` afterwards shows that
    // `portable_create` wrote nothing before refusing.
    for (const auto& [name, args] :
         std::vector<std::pair<std::string, json>>{{"portable_has_passphrase", json::object()},
                                                   {"portable_create", {{"passphrase", "x"}}},
                                                   {"portable_unlock", {{"passphrase", "x"}}},
                                                   {"portable_change_passphrase", {{"old", "x"}, {"new", "y"}}}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rig.call(name, args).text, test::invalid("not a portable copy"));
    }
    EXPECT_FALSE(fs::exists(rig.state().data_dir_path / "kesra.key"));
}

// ---- Backups

class BackupCommands : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests below may use the
    // rig's ledger without checking it again.
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }

    // Backups go to a folder outside the data folder, so the searches for `.bak-` names in
    // `data()` see only what a restore leaves there.
    std::string backup_path(std::string_view name = "b.kesrabackup") { return (out / std::string(name)).string(); }
    std::string call(std::string_view name, json args = json::object()) { return rig.call(name, std::move(args)).text; }
    std::string export_to(const std::string& path) {
        return call("backup_export", {{"path", path}, {"passphrase", "backup passphrase"}});
    }
    // The defaults are those of a plain restore: replace allowed, the passphrase `export_to` uses,
    // and a null passcode, meaning that none was typed for the backup's lock.
    std::string import(const std::string& path, bool replace = true, json passcode = nullptr,
                       std::string passphrase = "backup passphrase") {
        return call("backup_import", {{"source", {{"kind", "backup"}, {"path", path}}},
                                      {"passphrase", passphrase},
                                      {"replace", replace},
                                      {"backupPasscode", passcode}});
    }
    // The tests use the default zip password as a mark of which ledger is open: set one value
    // before the export and another after it, then see which one `revealed` gives. It is no
    // record, so setting it does not make a restore ask for `replace`.
    void set_default(std::string_view value) {
        ASSERT_EQ(call("default_password_set", {{"kind", "zip"}, {"password", value}}), "null");
    }
    // Gives the reply as JSON text, so a stored value comes back with its quotes and a missing one
    // as the word null.
    std::string revealed() { return call("default_password_reveal", {{"kind", "zip"}}); }
    // Enabling the lock this way leaves its grace period running, so commands still pass right
    // afterwards. A test that wants the lock to refuse has to call `lock_grace_end` first.
    void enable_passcode() {
        ASSERT_TRUE(
            parsed(rig.call("lock_enable", {{"method", "passcode"}, {"passcode", "1234"}, {"confirm", "1234"}}))["on"]);
    }
    fs::path data() { return rig.state().data_dir_path; }
    // Inserts the row directly, without a job or a file behind it. The guard is released on
    // return, so the command that follows is not kept waiting for the ledger.
    void add_record(const std::string& label) {
        test::RecordRow row;
        row.label = label;
        LedgerGuard guard = rig.ledger().ledger.lock();
        ASSERT_TRUE(test::insert_row(guard.conn(), row).ok());
    }
    // The data folder's ledger no longer opens with the stored key: what was there is gone.
    void lose_the_ledger() {
        // The command that answered last may still be letting go of its handle on its own thread.
        auto taken = ledger_take_only_holder(rig.state(), std::chrono::seconds(20));
        ASSERT_TRUE(taken.ok());
        // Drops the last handle, which closes the database before its files are removed and
        // written anew. With the handle still open, the program would go on using the old,
        // unlinked file.
        taken->reset();
        remove_db_files(data() / "kesra.db");
        // These 8192 bytes are no database under any key, so the reopening fails, while the key
        // and the lock's marker remain in the keyring. That is the situation the restores after
        // this call have to deal with.
        write_file(data() / "kesra.db", std::string(8192, 'x'));
        app_open_ledger(rig.state());
        ASSERT_FALSE(ready(rig.state()));
    }

    CommandRig rig;
    test::TempDir out;
};

TEST_F(BackupCommands, ExportThenImportWithReplaceRestoresTheExportedLedger) {
    set_default("as exported");
    ASSERT_EQ(export_to(backup_path()), "null");
    // The file begins with its four-byte mark, which shows that a sealed backup was written and
    // not a bare database.
    EXPECT_EQ(test::slurp(backup_path()).substr(0, 4), "KRBK");
    set_default("changed since");
    add_record("made since");
    const SecretBytes key_before = keyring_key();

    // `replace` is false here too and the ledger holds a record, yet the answer is about the
    // passphrase: the backup must open before the records are considered. The next call has the
    // right passphrase and meets the refusal for the record.
    EXPECT_EQ(import(backup_path(), false, nullptr, "not the passphrase"),
              R"({"code":"BACKUP_ERROR","message":"backup error: wrong passphrase, or the backup file is corrupted"})");
    EXPECT_EQ(import(backup_path(), false), kHoldsOne);
    EXPECT_FALSE(any_name_contains(data(), ".bak-"));
    EXPECT_EQ(revealed(), R"("changed since")");

    EXPECT_EQ(import(backup_path()), R"({"result":"restored"})");
    EXPECT_EQ(revealed(), R"("as exported")");
    EXPECT_TRUE(any_name_contains(data(), "kesra.db.bak-"));
    // The event is written into the restored ledger, after the exchange. Looking for it there and
    // finding exactly one also shows that the program answers from the new database.
    EXPECT_EQ(count_of(rig.ledger(), "SELECT count(*) FROM events WHERE kind='backup_import'"), 1);
    EXPECT_TRUE(rig.call("kesra_status").ok);
    EXPECT_TRUE(keyring_key() == key_before); // the same ledger's key came back
}

TEST_F(BackupCommands, ARecoveryKeyRestoresASnapshot) {
    set_default("in the snapshot");
    const std::string key_file = (out / "k.kesrakey").string();
    // Five characters against a minimum of ten. The refusal comes before any file is written, and
    // the same path is used for the valid export next.
    EXPECT_EQ(call("recovery_key_export", {{"path", key_file}, {"passphrase", "short"}}),
              test::invalid("the passphrase must be at least 10 characters"));
    ASSERT_EQ(call("recovery_key_export", {{"path", key_file}, {"passphrase", "recovery passphrase"}}), "null");
    EXPECT_EQ(fs::file_size(key_file), 94u);
    EXPECT_NE(parsed(rig.call("kesra_status"))["recovery_key_created_at"], nullptr);
    const fs::path snapshot = out / "kesra-snapshot.db";
    // SQLite's VACUUM INTO writes a complete copy into a single new file, so the snapshot can be
    // restored without any companion files. It is taken while the first password is stored and
    // keeps that value.
    ASSERT_TRUE(ledger_vacuum_into(rig.ledger().ledger, snapshot).ok());
    set_default("after the snapshot");

    // A snapshot source names two files. The passphrase belongs to the key file, and the key
    // inside it opens the snapshot, which is why the error below speaks of the recovery key file.
    const json source{{"kind", "snapshot"}, {"key", key_file}, {"snapshot", snapshot.string()}};
    EXPECT_EQ(
        call(
            "backup_import",
            {{"source", source}, {"passphrase", "not the passphrase"}, {"replace", true}, {"backupPasscode", nullptr}}),
        R"({"code":"BACKUP_ERROR","message":"backup error: wrong passphrase, or the recovery key file is corrupted"})");
    EXPECT_EQ(revealed(), R"("after the snapshot")");
    EXPECT_EQ(call("backup_import", {{"source", source},
                                     {"passphrase", "recovery passphrase"},
                                     {"replace", true},
                                     {"backupPasscode", nullptr}}),
              R"({"result":"restored"})");
    EXPECT_EQ(revealed(), R"("in the snapshot")");
}

TEST_F(BackupCommands, ALockedLedgerNeedsACheckFirstThenRestores) {
    enable_passcode();
    ASSERT_EQ(export_to(backup_path()), "null");
    // Until here the grace period from `enable_passcode` let the export through. Ending it makes
    // the same command refuse, and no file may be left at the new path.
    lock_grace_end(rig.state());
    EXPECT_EQ(export_to(backup_path("again.kesrabackup")), kLocked);
    EXPECT_FALSE(fs::exists(backup_path("again.kesrabackup")));

    // A locked ledger gives a result that asks for a check, not an error, so the page can ask for
    // the passcode and send the same request again. The ledger is reopened meanwhile, and no copy
    // was set aside.
    EXPECT_EQ(import(backup_path()), R"({"result":"needs_check"})");
    EXPECT_FALSE(any_name_contains(data(), ".bak-"));
    EXPECT_TRUE(rig.call("lock_status").ok); // open again
    ASSERT_EQ(parsed(rig.call("lock_verify_passcode", {{"code", "1234"}}))["result"], "accepted");
    EXPECT_EQ(import(backup_path()), R"({"result":"restored"})");
}

TEST_F(BackupCommands, WithTheMarkerOnAndNoLedgerTheBackupsPasscodeIsAsked) {
    enable_passcode();
    ASSERT_EQ(export_to(backup_path()), "null");
    lose_the_ledger();

    EXPECT_EQ(import(backup_path()), R"({"result":"needs_backup_passcode"})");
    // Counts down beside the command. With five free tries the wrong answers report 4, 3, 2, 1 and
    // 0 left, and the last of them must also carry the time until which further tries are refused.
    std::uint32_t tries = kLockFreeTries;
    json answer;
    for (std::uint32_t i = 0; i < kLockFreeTries; ++i) {
        answer = json::parse(import(backup_path(), true, "9999"));
        ASSERT_EQ(answer["result"], "wrong") << answer;
        EXPECT_EQ(answer["tries_left"], --tries);
    }
    EXPECT_GT(answer["wait_until"].get<std::int64_t>(), 0);
    // This is the right passcode, given too early. It is not judged during the wait, so it neither
    // restores the backup nor ends the waiting.
    answer = json::parse(import(backup_path(), true, "1234"));
    EXPECT_EQ(answer["result"], "waiting");
    EXPECT_FALSE(any_name_contains(data(), ".bak-"));
}

TEST_F(BackupCommands, ARestoreThatLeavesTheLockWithoutAMethodOpensTheChangeWindow) {
    ASSERT_EQ(export_to(backup_path()), "null"); // lock off in the backup
    // Turning the lock on after the export sets the marker in the keyring, which survives the loss
    // of the ledger. The backup itself knows of no lock and no passcode, so there is none to ask
    // for.
    ASSERT_TRUE(rig.set_lock(true).ok());
    lose_the_ledger();

    EXPECT_EQ(import(backup_path()), R"({"result":"restored"})");
    const json status = parsed(rig.call("lock_status"));
    // The marker wins over the backup: the lock stays on although the restored ledger holds no
    // passcode. `needs_method` tells the page to have one chosen, and `lock_enable` below passes
    // without a check that nobody could give.
    EXPECT_EQ(status["on"], true);
    EXPECT_EQ(status["needs_method"], true);
    EXPECT_EQ(
        parsed(rig.call("lock_enable", {{"method", "passcode"}, {"passcode", "4321"}, {"confirm", "4321"}}))["method"],
        "passcode");
}

// A restore into a ledger without records (a new data folder's) needs no switch; the old one is
// still kept beside.
TEST_F(BackupCommands, ARestoreIntoALedgerWithoutRecordsNeedsNoReplace) {
    set_default("as exported");
    ASSERT_EQ(export_to(backup_path()), "null");
    set_default("changed since");
    EXPECT_EQ(import(backup_path(), false), R"({"result":"restored"})");
    EXPECT_EQ(revealed(), R"("as exported")");
    EXPECT_TRUE(any_name_contains(data(), "kesra.db.bak-"));
}

// Without replace a ledger with records refuses after the lock's answer, and the proof the user
// gave for the change is still there for the restore with replace that the page sends next.
TEST_F(BackupCommands, WithoutReplaceALedgerWithRecordsRefusesAndSpendsNoProof) {
    enable_passcode();
    ASSERT_EQ(export_to(backup_path()), "null");
    add_record("made since");
    lock_grace_end(rig.state());
    // The lock answers first: the refusal that tells how many records there are comes only after
    // the change window is open.
    EXPECT_EQ(import(backup_path(), false), R"({"result":"needs_check"})");
    lock_change_window_open(rig.state());
    EXPECT_EQ(import(backup_path(), false), kHoldsOne);
    EXPECT_FALSE(any_name_contains(data(), ".bak-"));
    EXPECT_TRUE(rig.call("lock_status").ok);
    EXPECT_EQ(import(backup_path(), true), R"({"result":"restored"})");
}

// A command that still holds the ledger is waited for; nothing of the user's proof is spent
// while the restore waits, and one that never lets go refuses the restore with the proof intact.
TEST_F(BackupCommands, AHolderIsWaitedForBeforeTheProofIsSpent) {
    enable_passcode();
    ASSERT_EQ(export_to(backup_path()), "null");
    lock_grace_end(rig.state());
    lock_change_window_open(rig.state());
    {
        // Held until the restore has taken the ledger out of its slot, then let go.
        auto held = std::make_shared<app::LedgerHandle>(std::get<LedgerHandle>(ledger_handle(rig.state())));
        // Watches the slot and lets go only once the restore has emptied it, so the restore is
        // sure to meet a handle still in use. The deadline ends the loop if the slot is not
        // emptied, so that a broken restore fails the test instead of hanging it.
        std::thread holder([&, held] {
            const auto deadline = std::chrono::steady_clock::now() + CommandRig::kPatience;
            while (std::holds_alternative<LedgerHandle>(ledger_handle(rig.state())) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Drops the ledger handle inside the shared pointer, which is what the restore is
            // waiting for.
            held->reset();
        });
        // Drops only this function's share of the pointer. The handle inside lives on in the
        // thread's copy, so the thread alone decides when the ledger is let go.
        held.reset();
        EXPECT_EQ(import(backup_path()), R"({"result":"restored"})");
        holder.join();
    }
    EXPECT_EQ(count_of(rig.ledger(), "SELECT count(*) FROM events WHERE kind='backup_import'"), 1);

    // The restore that succeeded used up the first window, so a new one is opened for the second
    // half. There the handle is held until the restore gives up, and the last call must find this
    // window still open.
    lock_grace_end(rig.state());
    lock_change_window_open(rig.state());
    {
        const auto held = ledger_handle(rig.state());
        EXPECT_EQ(import(backup_path()), kInUse);
    }
    EXPECT_TRUE(rig.call("lock_status").ok);
    EXPECT_EQ(import(backup_path()), R"({"result":"restored"})") << "the change window was not spent";
}

// A job, a handle held by another command, and another holder of the database files (a second
// connection of this process, standing in for kesra-zip-cli: each holds the data folder's ledger
// lock the same way) each refuse; nothing is renamed and the ledger answers afterwards.
TEST_F(BackupCommands, AJobAHeldHandleOrAnotherHolderRefuseAndTheLedgerStaysOpen) {
    ASSERT_EQ(export_to(backup_path()), "null");
    const auto untouched = [&] {
        EXPECT_FALSE(any_name_contains(data(), ".bak-"));
        EXPECT_TRUE(rig.call("kesra_status").ok);
    };
    // An entry in `job_controls` is what the command takes for a running job; no real job is
    // started. The mutex is held only inside the braces, so that it is free again while the
    // command runs.
    const Uuid job = Uuid::new_v4().value();
    {
        const std::lock_guard lock(rig.state().job_controls_lock);
        rig.state().job_controls[job] = std::make_shared<JobControl>();
    }
    EXPECT_EQ(import(backup_path()), test::invalid("wait for running jobs to finish before restoring"));
    untouched();
    {
        const std::lock_guard lock(rig.state().job_controls_lock);
        rig.state().job_controls.clear();
    }
    {
        const auto held = ledger_handle(rig.state());
        EXPECT_EQ(import(backup_path()), kInUse);
        untouched();
    }
    {
        // Here the program's own handle can be closed, but the second opening still holds the
        // folder's ledger lock. The answer is therefore a database error naming another program,
        // and not the refusal for a handle held inside this one.
        auto other = ledger_open(data(), *os_secret_store());
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(import(backup_path()),
                  R"({"code":"DB_ERROR","message":"database error: the ledger is in use by another program"})");
    }
    untouched();
    // With each hindrance gone the same request succeeds, so the refusals above came from the
    // hindrances and not from the backup or its passphrase.
    EXPECT_EQ(import(backup_path()), R"({"result":"restored"})");
}

TEST_F(BackupCommands, AMalformedSourceIsRefusedBeforeAnything) {
    // In turn: no kind, an unknown kind, a backup without its path, a snapshot without its
    // database, and a wrong type for each of the two fields.
    for (const json& source : {json::object(), json{{"kind", "zip"}, {"path", backup_path()}}, json{{"kind", "backup"}},
                               json{{"kind", "snapshot"}, {"key", "k"}}, json{{"kind", 1}, {"path", "p"}},
                               json{{"kind", "backup"}, {"path", 3}}}) {
        SCOPED_TRACE(source.dump());
        const auto reply = rig.call(
            "backup_import",
            {{"source", source}, {"passphrase", "backup passphrase"}, {"replace", true}, {"backupPasscode", nullptr}});
        EXPECT_FALSE(reply.ok);
        // An argument error is a plain JSON string, not a record with a code, hence the leading
        // quote. Only the beginning is compared, because the rest differs with what is wrong in
        // the source.
        EXPECT_TRUE(reply.text.starts_with(R"("invalid args `source` for command `backup_import`: )")) << reply.text;
    }
    EXPECT_TRUE(rig.call("kesra_status").ok);
}

TEST_F(BackupCommands, BackupNowWithoutAFolderAnswersNullAndChangesNothing) {
    EXPECT_EQ(call("auto_backup_now"), "null");
    // Neither a time nor an error is stored. A missing folder is therefore not reported as a
    // failed backup, and the status keeps both fields null.
    EXPECT_EQ(meta_of(rig.ledger(), "last_auto_backup_at"), std::nullopt);
    EXPECT_EQ(meta_of(rig.ledger(), "last_auto_backup_error"), std::nullopt);
}

// ---- Starting over

class StartOver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }

    // Writes the counter directly, so no test has to type wrong passcodes or sit out the waits
    // they bring. The method and the counter go in one write, and `KESRA_TRY` leaves early if the
    // method cannot be stored.
    void fail_passcodes(std::uint32_t failures) {
        LedgerContext& l = rig.ledger();
        ASSERT_TRUE(l.ledger
                        .write([&](SqlConnection& conn) -> Status {
                            KESRA_TRY(ledger_meta_set(conn, kMetaLockMethod, "passcode"));
                            return lock_store_counters(conn, *l.store, true, failures, 0);
                        })
                        .ok());
    }
    std::string start_over(std::string label = "main") {
        return rig.call("lock_start_over", json::object(), label).text;
    }
    // Created when a ledger is moved aside, so its absence is the tests' proof that a refused
    // start-over touched no file.
    fs::path quarantine() { return rig.state().data_dir_path / "ledger-quarantine"; }

    CommandRig rig;
};

TEST_F(StartOver, AnotherWindowAJobOrAHeldHandleChangeNothing) {
    // Five failures already allow starting over, so each refusal below can only come from its own
    // cause: the window, the job or the held handle.
    fail_passcodes(5);
    EXPECT_EQ(start_over("settings"), test::invalid("only from the main window"));
    const Uuid job = Uuid::new_v4().value();
    {
        const std::lock_guard lock(rig.state().job_controls_lock);
        rig.state().job_controls[job] = std::make_shared<JobControl>();
    }
    EXPECT_EQ(start_over(), test::invalid("wait for running jobs to finish before starting over"));
    {
        const std::lock_guard lock(rig.state().job_controls_lock);
        rig.state().job_controls.clear();
    }
    {
        const auto held = ledger_handle(rig.state());
        EXPECT_EQ(start_over(), kInUse);
    }
    EXPECT_FALSE(fs::exists(quarantine()));
    // The refused attempts did not use up the offer: the count of failures stands, and the user
    // can try again once the hindrance is gone.
    EXPECT_EQ(parsed(rig.call("lock_status"))["may_start_over"], true);
}

TEST_F(StartOver, WithFourFailuresTheLedgerIsReopenedAndAnswers) {
    // One below the limit. The refusal must also give the ledger back, which the checks after it
    // show: the state is ready, a command answers, and one try is left, as before.
    fail_passcodes(4);
    EXPECT_EQ(start_over(), test::invalid("starting over is offered only after five wrong passcodes"));
    EXPECT_FALSE(fs::exists(quarantine()));
    ASSERT_TRUE(ready(rig.state()));
    EXPECT_TRUE(rig.call("kesra_status").ok);
    EXPECT_EQ(parsed(rig.call("lock_status"))["tries_left"], 1);
}

TEST_F(StartOver, WithFiveFailuresTheLedgerIsMovedAsideAndTheLockIsOff) {
    ASSERT_TRUE(
        parsed(rig.call("lock_enable", {{"method", "passcode"}, {"passcode", "1234"}, {"confirm", "1234"}}))["on"]);
    // The backup is made from the old ledger, before the failures, and is needed again at the end
    // as a recovery proof against the new one.
    test::TempDir out;
    const std::string backup = (out / "old.kesrabackup").string();
    ASSERT_EQ(rig.call("backup_export", {{"path", backup}, {"passphrase", "backup passphrase"}}).text, "null");
    // A precondition for the check after the start-over: only if the grace period was running
    // before does its absence show that the command ended it.
    ASSERT_TRUE(lock_grace_active(rig.state()));
    fail_passcodes(5);
    const SecretBytes key = keyring_key();

    const auto reply = rig.call("lock_start_over");
    ASSERT_TRUE(reply.ok) << reply.text;
    // The reply is the path of the folder the old ledger was moved to, as a JSON string. It lies
    // directly under the quarantine folder and still holds the database.
    const fs::path folder = json::parse(reply.text).get<std::string>();
    EXPECT_EQ(folder.parent_path(), quarantine());
    EXPECT_TRUE(fs::exists(folder / "kesra.db"));
    EXPECT_FALSE(lock_grace_active(rig.state()));
    EXPECT_EQ(parsed(rig.call("lock_status"))["on"], false);
    EXPECT_EQ(count_of(rig.ledger(), "SELECT count(*) FROM events WHERE kind='ledger_reset'"), 1);
    // The new ledger takes over the key already in the keyring, so the ledger moved aside stays
    // readable with it. The backup of the old ledger still counts as a recovery proof after the
    // change, as the next call shows.
    EXPECT_TRUE(keyring_key() == key);
    EXPECT_EQ(rig.call("lock_recovery_proof", {{"path", backup}, {"passphrase", "backup passphrase"}}).text, "true");
}

TEST(StartOverWithoutALedger, IsLocked) {
    CommandRig rig(RigSetup{.portable = true,
                            .prepare =
                                [](const fs::path& d) {
                                    PortableKeyStore store(d);
                                    ASSERT_TRUE(keystore_portable_create(store, SecretString("p")).ok());
                                },
                            .must_open = false});
    ASSERT_EQ(rig.error(), "");
    // The copy waits for its passphrase, so there is no ledger whose failures could be counted.
    // The answer is the ledger's own locked record and not `PORTABLE_LOCKED`.
    EXPECT_EQ(rig.call("lock_start_over").text, kLocked);
}

// ---- Reset and reopen

TEST(LedgerReset, AnOpenLedgerIsNotReset) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    EXPECT_EQ(rig.call("kesra_reset").text,
              test::invalid("the ledger can only be started over when it cannot be opened"));
    EXPECT_FALSE(fs::exists(rig.state().data_dir_path / "ledger-quarantine"));
}

TEST(LedgerReset, AMissingKeyIsResetToANewLedgerUnderANewKey) {
    // The prepared ledger has a key that the keyring does not hold. The reset keeps its file in
    // the quarantine folder, and the 32 bytes found in the keyring afterwards can only belong to
    // the new ledger.
    CommandRig rig(RigSetup{.prepare = ledger_under_another_key, .must_open = false});
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(parsed(rig.call("app_status"))["problem"], "key_missing");
    const auto reply = rig.call("kesra_reset");
    ASSERT_TRUE(reply.ok) << reply.text;
    const fs::path folder = json::parse(reply.text).get<std::string>();
    EXPECT_TRUE(fs::exists(folder / "kesra.db"));
    const json status = parsed(rig.call("app_status"));
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["problem"], nullptr);
    EXPECT_EQ(keyring_key().size(), 32u);
    EXPECT_EQ(count_of(rig.ledger(), "SELECT count(*) FROM events WHERE kind='ledger_reset'"), 1);
}

// The handler over states of their own, one per problem: a rig opens only once.
TEST(LedgerReset, EachProblemIsResetOrRefusedAsItDeserves) {
    auto& session = test::SecretServiceSession::shared();
    ASSERT_TRUE(session.ready()) << session.error();
    ASSERT_TRUE(os_secret_store_setup().ok());
    // Brings success and failure to one text: the folder as a quoted JSON string, or the error
    // record as the shell would send it. Each case can then be compared with the same constants as
    // a rig's reply.
    const auto reset = [](AppState& state) {
        CommandContext context(state, "main");
        auto answer = commands::kesra_reset(context, NoArgs{});
        return answer.ok() ? answer->value().dump() : error_dto_to_value(error_dto_from_core(answer.error())).dump();
    };
    const std::string refused = test::invalid("the ledger can only be started over when it cannot be opened");
    // The marker of the lost ledger's lock, in the keyring.
    const auto marker_on = [](const fs::path&) {
        const std::string marker = R"({"on":true,"failures":0,"wait_until":0})";
        ASSERT_TRUE(os_secret_store()->set(kLockMarkerEntry, crypto::as_bytes(std::string_view(marker))).ok());
    };
    // Damaged at the opening, readable again by the time of the reset.
    const auto mended = [](const fs::path& d) {
        // Sets the schema version back to one that this program opens: in these tests 0 counts as
        // damaged and 9 as newer, while 8 is readable. The state keeps its earlier verdict, as it
        // was opened before this runs.
        auto conn = ledger_open_connection(d / "kesra.db", keyring_key());
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->exec("PRAGMA user_version = 8;").ok());
    };
    const auto damaged = [](const fs::path& d) { ledger_then(d, "PRAGMA user_version = 0;"); };
    const auto nothing = [](const fs::path&) {};
    // `prepare` runs before the opening and `before_reset` between the opening and the reset, so a
    // case can change the folder or the keyring behind the state's back.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;
        std::function<void(const fs::path&)> before_reset;
        std::string answer; // empty: a folder path
        bool lock_on_after = false;
    };
    const std::vector<Case> cases{
        {"newer", [](const fs::path& d) { ledger_then(d, "PRAGMA user_version = 9;"); }, nothing, refused},
        {"io",
         [](const fs::path& d) {
             fs::remove_all(d);
             write_file(d, "x");
         },
         nothing, refused},
        {"corrupt", damaged, nothing, ""},
        {"corrupt, readable by now", damaged, mended, ""},
        {"corrupt, readable by now with its lock on", damaged,
         [&](const fs::path& d) {
             mended(d);
             marker_on(d);
         },
         kLocked},
        {"corrupt with the lost ledger's lock on",
         [&](const fs::path& d) {
             damaged(d);
             marker_on(d);
         },
         nothing, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(os_secret_store()->remove(kDbKeyEntry).ok());
        // The last case leaves the marker on. A marker carried over into another case would change
        // the lock that its new ledger starts with.
        ASSERT_TRUE(os_secret_store()->remove(kLockMarkerEntry).ok());
        test::TempDir dir;
        const fs::path data = dir / "data";
        fs::create_directories(data);
        c.prepare(data);
        auto state = state_over(data, os_secret_store());
        ASSERT_FALSE(ready(*state));
        c.before_reset(data);
        const std::string answer = reset(*state);
        if (!c.answer.empty()) {
            EXPECT_EQ(answer, c.answer);
            EXPECT_FALSE(ready(*state));
            // In the "io" case the data path is a file, so there is no folder to look into. In the
            // other refused cases the ledger must still lie where it was.
            if (fs::is_directory(data)) {
                EXPECT_TRUE(fs::exists(data / "kesra.db"));
            }
            continue;
        }
        ASSERT_TRUE(json::parse(answer).is_string()) << answer;
        EXPECT_TRUE(fs::exists(fs::path(json::parse(answer).get<std::string>()) / "kesra.db"));
        ASSERT_TRUE(ready(*state));
        auto status = ledger_lock_status(*std::get<LedgerHandle>(ledger_handle(*state)));
        ASSERT_TRUE(status.ok());
        // The lost ledger's marker outlives it: the new ledger starts with the lock on but without
        // a passcode, so both values are true together. Without a marker both are false.
        EXPECT_EQ(status->on, c.lock_on_after);
        EXPECT_EQ(status->needs_method, c.lock_on_after);
    }
    // The keyring entry would otherwise reach the tests that run later in this process and turn on
    // the lock of their ledgers.
    ASSERT_TRUE(os_secret_store()->remove(kLockMarkerEntry).ok());

    // A damaged ledger that has gone meanwhile leaves only its mark to move: the reset, chosen by
    // name, starts the new ledger. Without the mark there is nothing to move.
    for (const bool mark_too : {false, true}) {
        SCOPED_TRACE(mark_too ? "mark gone too" : "mark left");
        ASSERT_TRUE(os_secret_store()->remove(kDbKeyEntry).ok());
        test::TempDir dir;
        const fs::path data = dir / "data";
        fs::create_directories(data);
        ledger_then(data, "PRAGMA user_version = 0;");
        auto state = state_over(data, os_secret_store());
        // Removed only after the opening, so the state has already recorded a damaged ledger and
        // the reset is allowed. What it finds in the folder now differs from what the opening saw.
        remove_db_files(data / "kesra.db");
        if (mark_too) {
            fs::remove(data / kLedgerMadeName);
            EXPECT_EQ(reset(*state), test::invalid("there is no ledger file to move"));
            continue;
        }
        const std::string answer = reset(*state);
        ASSERT_TRUE(json::parse(answer).is_string()) << answer;
        // The folder named in the answer holds the mark in place of a database. With the mark out
        // of the data folder, a new ledger can be made there and the state becomes ready.
        EXPECT_TRUE(fs::exists(fs::path(json::parse(answer).get<std::string>()) / kLedgerMadeName));
        EXPECT_TRUE(ready(*state));
    }
}

// A first start on a full disk: a small tmpfs of its own, in a forked child's private user and mount
// namespace, filled up before the program opens its ledger there.
TEST(LedgerProblems, AFullDiskIsItsOwnProblemWithNoReset) {
    // The child reports through this pipe. Its own GoogleTest failures would be lost with the
    // process, so it makes no assertions and sends text for the parent to judge.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Does not return: it sends the text and leaves with `_exit`, which runs no exit handlers
        // and no destructors of the state copied from the parent. Each call therefore also ends
        // the child's branch.
        const auto say = [&](const std::string& text) {
            (void)!::write(pipe_fds[1], text.data(), text.size());
            ::_exit(0);
        };
        // Read before `unshare`: inside the new user namespace the ids read as the overflow id
        // until the maps are written, and the maps need the real outer ones.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // A new user namespace can only be entered by a process with a single thread. The forked
        // child has just the thread that called `fork`, even if the test process runs more.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            say(std::string("SKIP user and mount namespaces are refused here: ") + std::strerror(errno));
        // The explicit flush makes the write happen here, so that a refusal by the kernel shows in
        // the result and not unnoticed in the destructor.
        const auto put = [](const char* path, const std::string& text) {
            std::ofstream out(path);
            out << text;
            return static_cast<bool>(out.flush());
        };
        (void)put("/proc/self/setgroups", "deny");
        // Maps one id, root inside to the caller outside: for uid 1000 the line is "0 1000 1". The
        // gid map can be written without privileges only after `setgroups` has been denied, hence
        // the order.
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            say("SKIP the namespace's id maps cannot be written");
        char folder[] = "/tmp/kesra-full-XXXXXX";
        if (!::mkdtemp(folder))
            say("SKIP no temporary folder");
        // The mount is seen only in the child's namespace and goes away with it, so nothing has to
        // be unmounted. 256 KiB are filled quickly.
        if (::mount("kesra-full", folder, "tmpfs", 0, "size=256k") != 0)
            say(std::string("SKIP mounting a tmpfs is refused here: ") + std::strerror(errno));
        const fs::path disk(folder);
        // Made while there is still room, so that the later failure comes from opening the ledger
        // and not from a missing data folder.
        fs::create_directories(disk / "data");
        {
            const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(4096, 'x');
            // Fills the disk in blocks until one is refused. The loop after it goes on byte by
            // byte, so that not even the rest of a started block is left for the ledger.
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            while (::write(fd, "x", 1) > 0) {
            }
            ::close(fd);
        }
        auto state = state_over(disk / "data", std::make_shared<test::MemorySecretStore>());
        say(app_status_text(*state));
    }
    ::close(pipe_fds[1]);
    // The parent's write end is closed just before; with it open, the end of the stream would not
    // come and this read would hang. Reading before `waitpid` also keeps the child from blocking
    // on a pipe that nobody empties.
    const std::string answer = test::read_to_end(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A system that refuses namespaces or mounts skips the test instead of failing it. The prefix
    // cannot be mistaken for a status, which begins with a brace.
    if (answer.starts_with("SKIP "))
        GTEST_SKIP() << answer.substr(5);
    const json parsed_status = json::parse(answer);
    EXPECT_EQ(parsed_status["ready"], false);
    EXPECT_EQ(parsed_status["problem"], "disk_full") << answer;
    EXPECT_EQ(parsed_status["can_reset"], false);
}

// The key store fails (a store told to, as no real keyring fails on demand) and comes back.
TEST(LedgerReset, ReopenAnswersTheStatusWhetherTheCauseRemainsOrNot) {
    // The test keeps its own pointer to the store the rig uses, so it can clear the failure later
    // and have the running program find a working store.
    auto store = std::make_shared<test::MemorySecretStore>();
    store->fail_get = CoreError::key_store("the keyring went away");
    CommandRig rig(RigSetup{.store = store, .must_open = false});
    ASSERT_EQ(rig.error(), "");
    // The call succeeds even when the opening fails again: the reply is the full status with its
    // problem, not an error.
    json status = parsed(rig.call("kesra_reopen"));
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(status["problem"], "key_store");
    EXPECT_EQ(rig.call("kesra_reset").text,
              test::invalid("the ledger can only be started over when it cannot be opened"));
    store->fail_get.reset();
    status = parsed(rig.call("kesra_reopen"));
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["error"], nullptr);
}

// kesra.db removed under the open ledger: the opener needs ledger.lock exclusively, which the
// handle this process holds keeps shared. The reopen closes it first; a handle a command still
// holds is waited for only as long as the open waits for a busy ledger.
void reopen_after_the_database_went_away(bool still_held) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    // Declared outside the condition so that a handle taken there lives until the end of the
    // function, and so through the whole reopening.
    std::optional<std::variant<LedgerHandle, ErrorDto>> held;
    if (still_held)
        held = ledger_handle(rig.state());
    // On Linux the open handle goes on with the unlinked files. The loss shows only when the
    // reopening looks for `kesra.db` by name.
    remove_db_files(rig.state().data_dir_path / "kesra.db");
    const auto reply = rig.call("kesra_reopen"); // the rig gives up on an answer that never comes
    ASSERT_TRUE(reply.ok) << reply.text;
    const json status = parsed(reply);
    EXPECT_EQ(status["ready"], false) << status;
    // Only the held case has its problem checked: the handle was not let go in time, so the ledger
    // counts as locked. Without a holder the test asks only that the call answers, is not ready
    // and creates no new database.
    if (still_held) {
        EXPECT_EQ(status["problem"], "locked") << status;
    }
    EXPECT_FALSE(fs::exists(rig.state().data_dir_path / "kesra.db")) << "a lost ledger is not replaced";
}

TEST(LedgerReset, ReopenAnswersWhenTheDatabaseWentAwayUnderTheOpenLedger) {
    reopen_after_the_database_went_away(false);
}

TEST(LedgerReset, ReopenAnswersWhenTheDatabaseWentAwayUnderALedgerACommandHolds) {
    reopen_after_the_database_went_away(true);
}

// ---- Default passwords

class DefaultPasswords : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rig.error(), ""); }
    // The label names the calling window. It matters for the reveal, which arms the capture guard
    // for the window that asked.
    std::string call(std::string_view name, json args = json::object(), std::string label = "main") {
        return rig.call(name, std::move(args), std::move(label)).text;
    }
    std::string set(std::string_view kind, std::string_view password) {
        return call("default_password_set", {{"kind", kind}, {"password", password}});
    }
    CommandRig rig;
};

TEST_F(DefaultPasswords, SetRevealReplaceAndClear) {
    EXPECT_EQ(call("default_password_status"), R"({"zip":false,"pdf":false})");
    EXPECT_EQ(call("default_password_reveal", {{"kind", "zip"}}), "null");
    EXPECT_EQ(call("default_password_reveal", {{"kind", "pdf"}}), "null");
    EXPECT_EQ(capture_guard().size(), 0U); // nothing shown, nothing to hide
    std::string longest;
    // Walks through the 95 printable ASCII characters from the space (0x20, i = 0) to the tilde
    // (0x7E, i = 94) and starts again at i = 95. The result has the greatest allowed length, 128,
    // and contains quotes and backslashes, so the expected text is built by `dump()` to get them
    // escaped.
    for (int i = 0; i < 128; ++i)
        longest += static_cast<char>(0x20 + i % 95);
    EXPECT_EQ(set("zip", longest), "null");
    EXPECT_EQ(call("default_password_status"), R"({"zip":true,"pdf":false})");
    EXPECT_EQ(call("default_password_reveal", {{"kind", "zip"}}), json(longest).dump());
    EXPECT_EQ(capture_guard().size(), 0U); // the settings do not ask for the guard
    // Spaces at both ends belong to the password: the reveal below must return them untrimmed.
    // This also replaces the first value.
    EXPECT_EQ(set("zip", "   ~   "), "null");
    {
        auto& ledger = rig.ledger();
        // Loaded and saved through the ledger's own cache, so the running commands see the changed
        // setting at once and the other settings stay as they were.
        Settings settings = settings_load_cached(ledger.data_dir, ledger.ledger.settings_cache());
        settings.reveal_hide_from_capture = true;
        ASSERT_TRUE(settings_save(ledger.data_dir, ledger.ledger.settings_cache(), settings).ok());
    }
    EXPECT_EQ(call("default_password_reveal", {{"kind", "zip"}}, "viewer"), R"("   ~   ")");
    // The value shown armed the calling window against screen capture.
    EXPECT_EQ(capture_guard().entry("viewer").value_or(CaptureEntry{}).count, 1U);
    // The second `set` replaced the row and did not add another one.
    EXPECT_EQ(count_of(rig.ledger(), "SELECT count(*) FROM meta WHERE key='default_password'"), 1);
    // Nothing is stored for pdf, and clearing it still answers as a success. The zip password is
    // then cleared by its own call.
    EXPECT_EQ(call("default_password_clear", {{"kind", "pdf"}}), "null");
    EXPECT_EQ(call("default_password_clear", {{"kind", "zip"}}), "null");
    EXPECT_EQ(call("default_password_status"), R"({"zip":false,"pdf":false})");
}

TEST_F(DefaultPasswords, AnInvalidPasswordIsRefusedAndTheStoredOneStays) {
    ASSERT_EQ(set("pdf", "kept"), "null");
    // Both ends of the length rule, 0 and 129 characters, then two control characters and a letter
    // outside ASCII, which UTF-8 writes as two bytes.
    for (const std::string& bad :
         {std::string(), std::string(129, 'a'), std::string("a\tb"), std::string("a\nb"), std::string("caf\xC3\xA9")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(set("pdf", bad), test::invalid("manual passwords must be 1-128 printable ASCII characters"));
    }
    EXPECT_EQ(call("default_password_reveal", {{"kind", "pdf"}}), R"("kept")");
}

// The lock keeps the stored values in; storing and removing one show nothing and pass.
TEST_F(DefaultPasswords, WhileLockedOnlyTheRevealRefuses) {
    ASSERT_EQ(set("zip", "before the lock"), "null");
    ASSERT_TRUE(rig.set_lock(true).ok());
    EXPECT_EQ(call("default_password_status"), R"({"zip":true,"pdf":false})");
    EXPECT_EQ(call("default_password_reveal", {{"kind", "zip"}}), kLocked);
    // No pdf password is stored yet, and the answer is still the locked record and not null: the
    // lock is asked before the value is looked up.
    EXPECT_EQ(call("default_password_reveal", {{"kind", "pdf"}}), kLocked);
    EXPECT_EQ(set("zip", "replaced while locked"), "null");
    // Read from the database itself, since the command that would show the value refuses while the
    // ledger is locked.
    EXPECT_EQ(meta_of(rig.ledger(), "default_password"), "replaced while locked");
    EXPECT_EQ(set("pdf", "added while locked"), "null");
    EXPECT_EQ(call("default_password_clear", {{"kind", "zip"}}), "null");
    EXPECT_EQ(call("default_password_status"), R"({"zip":false,"pdf":true})");
    EXPECT_EQ(call("default_password_reveal", {{"kind", "pdf"}}), kLocked);
}

TEST_F(DefaultPasswords, AnUnknownKindIsRefusedByTheShell) {
    // Kinds are compared exactly, so capitals are refused like an unknown word or a number. The
    // refusal comes from the argument check, before the password is stored.
    for (const json& kind : {json("ZIP"), json("rar"), json(1)}) {
        SCOPED_TRACE(kind.dump());
        const auto reply = rig.call("default_password_set", {{"kind", kind}, {"password", "x"}});
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.text.starts_with(R"("invalid args `kind` for command `default_password_set`)")) << reply.text;
    }
    EXPECT_EQ(call("default_password_status"), R"({"zip":false,"pdf":false})");
}

// ---- File hash check

TEST(FileHash, TheFileAgainstTheRecord) {
    CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    test::TempDir out;
    const fs::path file = out / "a.zip";
    write_file(file, "the archive's bytes");
    // Makes a record for the file and returns its id. With a hash the record is completed; without
    // one it stays pending and has no hash to compare with, which is the case that expects null
    // further down.
    const auto record_with = [&](std::optional<std::string> hash) {
        const Uuid id = Uuid::new_v4().value();
        PendingRecord pending;
        pending.id = id;
        pending.label = "a.zip";
        pending.output_path = file.string();
        EXPECT_TRUE(ledger_create_pending_record(rig.ledger().ledger, pending, EventKind::compress).ok());
        if (hash) {
            RecordCompletion done;
            done.label = "a.zip";
            done.output_path = file.string();
            done.sha256 = *hash;
            EXPECT_TRUE(rig.ledger()
                            .ledger.write([&](SqlConnection& conn) { return ledger_mark_record_ok(conn, id, done); })
                            .ok());
        }
        return id.to_string();
    };
    NullJobReporter reporter;
    const CancelFlag never{false};
    // The expected hash is computed by the same function the program uses, so the test is about
    // the comparison with the record and not about SHA-256 itself.
    const std::string actual = file_sha256(file, reporter, never).value();
    const std::string matching = record_with(actual);
    const auto check = [&](const std::string& id, const fs::path& path) {
        return rig.call("verify_file_hash", {{"id", id}, {"path", path.string()}}).text;
    };
    EXPECT_EQ(check(matching, file), R"({"matches":true,"sha256":")" + actual + R"(","expected":")" + actual + R"("})");

    // One letter differs and the length is the same, so only the content can give the change away.
    write_file(file, "the archive's bytez");
    const std::string changed = file_sha256(file, reporter, never).value();
    // `sha256` is the file as it is now and `expected` is what the record holds, so the reply
    // shows both sides of the mismatch.
    EXPECT_EQ(check(matching, file),
              R"({"matches":false,"sha256":")" + changed + R"(","expected":")" + actual + R"("})");
    EXPECT_EQ(check(record_with(std::nullopt), file),
              R"({"matches":false,"sha256":")" + changed + R"(","expected":null})");

    const auto missing = json::parse(check(matching, out / "gone.zip"));
    EXPECT_EQ(missing["code"], "IO_ERROR");
    // A well-formed id that no record has gets the handler's refusal, while the text that is no id
    // at all, below, is already stopped by the argument check.
    const std::string nobody = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(check(nobody, file), test::invalid("no ledger record with id " + nobody));
    const auto not_uuid = rig.call("verify_file_hash", {{"id", "not-a-uuid"}, {"path", file.string()}});
    EXPECT_FALSE(not_uuid.ok);
    EXPECT_TRUE(not_uuid.text.starts_with(R"("invalid args `id`)")) << not_uuid.text;

    ASSERT_TRUE(rig.set_lock(true).ok());
    EXPECT_EQ(check(matching, out / "gone.zip"), kLocked); // before the file is opened
}

// ---- Where the rows run

TEST(DispatchTable, TheLedgerCommandsRunWhereTheirWorkBelongs) {
    // Pairs a command with the place it must run in. The four that only read a status or reveal a
    // password answer on the main thread; those that open, copy, hash or rewrite files run as a
    // task, so that the window does not stand still.
    struct Row {
        std::string_view name;
        Runs runs;
    };
    for (const Row& row : std::vector<Row>{{"app_status", Runs::main_thread},
                                           {"kesra_status", Runs::main_thread},
                                           {"default_password_status", Runs::main_thread},
                                           {"default_password_reveal", Runs::main_thread},
                                           {"auto_backup_now", Runs::task},
                                           {"backup_export", Runs::task},
                                           {"backup_import", Runs::task},
                                           {"recovery_key_export", Runs::task},
                                           {"default_password_set", Runs::task},
                                           {"default_password_clear", Runs::task},
                                           {"kesra_reset", Runs::task},
                                           {"kesra_reopen", Runs::task},
                                           {"lock_start_over", Runs::task},
                                           {"portable_has_passphrase", Runs::task},
                                           {"portable_create", Runs::task},
                                           {"portable_unlock", Runs::task},
                                           {"portable_change_passphrase", Runs::task},
                                           {"verify_file_hash", Runs::task}}) {
        SCOPED_TRACE(row.name);
        const Command* command = find_command(row.name);
        // A name missing from the table gives a null pointer, and the fatal check stops the test
        // before the pointer is used. The trace names the row.
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->runs, row.runs);
        EXPECT_NE(command->handler, nullptr);
    }
}

} // namespace
} // namespace kesra::app
