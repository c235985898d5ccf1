// Snapshots of a real ledger through the page codec: what a snapshot holds and how it opens, the
// pruning of a shared backup folder, the meta record of automatic snapshots, the folder a policy
// forces, the snapshot before a purge, the backup banner and the set-aside settings files.
// The secret store is the in-memory fake: the snapshot code only needs the ledger it opens.
#include "kesra/ledger_snapshot.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesra/ledger_writes.hpp"
#include "kesra/secret_store.hpp"
#include "support/backup_settings.hpp"
#include "support/env_guard.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// The literal has 15 characters, so its terminating zero is the sixteenth byte compared, as in the
// header of an unencrypted SQLite file. A missing or shorter file fails the gcount check and gives
// false, so a false result alone does not prove that a ledger copy is there.
bool begins_like_plain_sqlite(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return in.gcount() == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// A snapshot name for an older day: kesra-2020-01-<day>T00-00-00-000000Z.db.
std::string old_snapshot(int day) {
    // Pads to two digits, day 3 giving "03", so that the names sort in the order of the days. The
    // pruning tests rely on that to know which copy is the oldest.
    const std::string dd = (day < 10 ? "0" : "") + std::to_string(day);
    return snapshot_file_name("2020-01-" + dd + "T00:00:00.000000Z");
}

// Helpers shared by the tests that need a real ledger. Those that touch the ledger's connection
// hold its lock for one call and release it on return. The void helpers use ASSERT, which leaves
// the helper but not the calling test. Those that return a value use EXPECT and a fallback value,
// because ASSERT needs a void function.
class LedgerSnapshotTest : public test::LedgerRowsTest {
protected:
    // Derives the password from the label, so records with different labels also differ in their
    // secret.
    void add_record(const std::string& label) {
        PendingRecord r = test::pending_named(label);
        r.password = SecretString("pw-" + label);
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_insert_pending_record(guard.conn(), r).ok());
    }

    // An absent key gives nullopt without failing the test, which is how the tests check that an
    // entry was not written. A read error also gives nullopt, but marks the test as failed.
    std::optional<std::string> meta(std::string_view key) {
        auto guard = ledger().lock();
        auto value = ledger_meta_get(guard.conn(), key);
        EXPECT_TRUE(value.ok());
        return value.ok() ? *value : std::nullopt;
    }

    // An older copy of the fixture's ledger under the snapshot name of `day` in `folder`.
    void old_copy(const fs::path& folder, int day) {
        // Accepts a folder that already exists, so a test can call this once per day for the same
        // folder. The copy holds the ledger as it is at this call, whatever day its name claims.
        // It bypasses backup_snapshot_to_folder, so nothing is pruned while a test fills the
        // folder.
        fs::create_directories(folder);
        ASSERT_TRUE(ledger_vacuum_into(ledger(), folder / old_snapshot(day)).ok());
    }

    // Writes the entry directly, which lets a test stage an earlier outcome, such as a failure
    // from the year 2000, without having to produce it.
    void set_meta(std::string_view key, std::string_view value) {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_meta_set(guard.conn(), key, value).ok());
    }

    // The user's own backup settings in settings.json.
    void set_backup(std::optional<fs::path> folder, std::uint32_t keep) {
        test::set_auto_backup(data_, ledger(), folder, keep);
    }

    // The labels of the records in a snapshot, opened with the ledger's own key.
    std::vector<std::string> labels_in(const fs::path& snapshot) {
        // The key is read from the fake store the ledger was opened with, so a snapshot that opens
        // here needs no key of its own. The store's answer has two layers, a result and an
        // optional inside it, hence the two checks and the double dereference below.
        auto key = store_.get(kDbKeyEntry);
        EXPECT_TRUE(key.ok() && key->has_value());
        if (!key.ok() || !key->has_value())
            return {};
        auto conn = ledger_open_connection(snapshot, **key);
        EXPECT_TRUE(conn.ok()) << conn.error().message();
        if (!conn.ok())
            return {};
        std::vector<std::string> labels;
        auto stmt = conn->prepare("SELECT label FROM records ORDER BY label");
        EXPECT_TRUE(stmt.ok());
        // A step yields false once the rows are used up. The query sorts by label, so callers
        // compare with an alphabetical list and not with the order of insertion.
        while (stmt.ok()) {
            auto row = stmt->step();
            if (!row.ok() || !*row)
                break;
            labels.push_back(stmt->column_text(0));
        }
        return labels;
    }
};

} // namespace

// ---- Names

TEST(SnapshotNames, StampIsTheClockTextWithColonsAndDotsReplaced) {
    // The two colons and the dot become dashes and the rest stays as it is. All fields have a
    // fixed width, so sorting the names sorts the snapshots by time.
    EXPECT_EQ(snapshot_file_name("2026-03-01T09:15:02.123456Z"), "kesra-2026-03-01T09-15-02-123456Z.db");
}

// Pruning deletes files, so the name test has to refuse near misses: a wrong digit count, another
// separator, other letter case or a trailing suffix.
TEST(SnapshotNames, OnlyTheExactSnapshotFormMatches) {
    // Only the form counts, not the calendar: month 00 and day 00 match. The entry starting with
    // "xkesra" and ending in ".d" has the same 36 characters as a valid name, so a check of the
    // length alone would let it through.
    const std::pair<const char*, bool> cases[] = {
        {"kesra-2026-03-01T09-15-02-123456Z.db", true},
        {"kesra-0000-00-00T00-00-00-000000Z.db", true},
        {"kesra-old.db", false},
        {"kesra-.db", false},
        {"kesra-2026-03-01T09-15-02-123456Z.db.bak", false},
        {"kesra-2026-03-01T09-15-02-12345Z.db", false},
        {"kesra-2026-03-01T09-15-02-1234567Z.db", false},
        {"kesra-2026-03-01T09:15:02.123456Z.db", false},
        {"kesra-2026-03-01x09-15-02-123456Z.db", false},
        {"kesra-2026-03-01T09-15-02-12345aZ.db", false},
        {"Kesra-2026-03-01T09-15-02-123456Z.db", false},
        {"kesra-2026-03-01T09-15-02-123456Z.DB", false},
        {"xkesra-2026-03-01T09-15-02-123456Z.d", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(snapshot_name_matches(name), expected) << name;
}

// ---- A snapshot

TEST_F(LedgerSnapshotTest, SnapshotOpensWithTheLedgersKeyAndHoldsTheRecords) {
    add_record("alpha");
    add_record("beta");
    // Neither level exists yet, so the snapshot has to create both folders itself.
    const fs::path folder = dir_ / "backups" / "nested";

    auto snap = backup_snapshot_to_folder(ledger(), folder, 3);
    ASSERT_TRUE(snap.ok()) << snap.error().message();

    EXPECT_EQ(snap->parent_path(), folder);
    EXPECT_TRUE(snapshot_name_matches(snap->filename().string())) << *snap;
    // Nothing but the finished snapshot: no temporary file, no journal or WAL beside it.
    EXPECT_EQ(test::folder_names_if_any(folder), std::vector<std::string>{snap->filename().string()});
    // An encrypted database has no readable header. This catches a copy written without the key,
    // which would hold the passwords in a file that opens anywhere.
    EXPECT_FALSE(begins_like_plain_sqlite(*snap));
    EXPECT_EQ(labels_in(*snap), (std::vector<std::string>{"alpha", "beta"}));

    // Only the permission bits are compared, since st_mode also carries the file type. The check
    // is made on the innermost folder, the one that holds the copy.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "created folders hold ledger copies";

    // Another key does not open it: the copy is encrypted, not merely marked so.
    SecretBytes other(kLedgerKeySize);
    // The wrong key has the right length, so the refusal comes from the key's content and not from
    // a size check. A key that does not fit is reported as KeyMissing too.
    std::fill(other.span().begin(), other.span().end(), std::uint8_t{0x5a});
    auto wrong = ledger_open_connection(*snap, other);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), ErrorCode::KeyMissing);
}

TEST_F(LedgerSnapshotTest, SnapshotLandsInAFolderWhoseNameIsNotUtf8) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so any step that passes the path
    // through a text conversion would change the name or fail.
    const fs::path folder = dir_ / "b\xff\xfe";
    auto snap = backup_snapshot_to_folder(ledger(), folder, 3);
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    EXPECT_EQ(snap->parent_path(), folder);
    EXPECT_TRUE(fs::is_regular_file(*snap));
    // Lists the parent folder in full, so a second folder made under a converted name would show
    // up here even if the returned path looked right.
    EXPECT_EQ(test::folder_names_if_any(dir_.path()), (std::vector<std::string>{"b\xff\xfe", "data"}))
        << "no folder with replacement characters was made";
}

TEST_F(LedgerSnapshotTest, FolderThatIsAFileFailsWithIoError) {
    const fs::path file = dir_.write("plain-file", "x");
    // A folder cannot be created below a regular file, so this fails before any copying starts.
    // That is why the code is Io here, while a copy that breaks off halfway gives Db in the next
    // test.
    auto snap = backup_snapshot_to_folder(ledger(), file / "sub", 3);
    ASSERT_FALSE(snap.ok());
    EXPECT_EQ(snap.error().code(), ErrorCode::Io);
}

// A copy that cannot be written completely never appears, under any name.
TEST_F(LedgerSnapshotTest, FailedCopyLeavesNoFileBehind) {
    add_record("alpha");
    const fs::path folder = dir_ / "backups";
    // Made in advance so that the child process gets as far as the copy, and the failure comes
    // from writing and not from a missing folder.
    fs::create_directory(folder);
    ::fflush(nullptr);
    // The file size limit applies to a whole process and its hard part cannot be raised again
    // without privilege, so it is set in a child. The child leaves through _exit on every path,
    // which keeps it from running the remaining tests or destroying the fixture that the parent
    // still uses.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writes past one page fail with EFBIG instead of a signal; even root is bound by this.
        std::signal(SIGXFSZ, SIG_IGN);
        // Sets the soft and the hard limit to 4096 bytes. The ledger copy is larger than that, so
        // its writing starts and then breaks off.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        auto snap = backup_snapshot_to_folder(ledger(), folder, 3);
        if (snap.ok())
            ::_exit(1);
        // Tells a failed copy from a failure around it: a problem with the folder would give Io,
        // and the test would then prove nothing about partial copies.
        if (snap.error().code() != ErrorCode::Db)
            ::_exit(2);
        ::_exit(test::folder_names_if_any(folder).empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status is only meaningful if the child ended by itself. A child killed by a signal,
    // for instance by SIGXFSZ, fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: succeeded, 2: not DB_ERROR, 3: a file was left, 10: no limit";
    // Looks again from the parent once the child is gone, so a file left at the child's end would
    // be seen as well.
    EXPECT_TRUE(test::folder_names_if_any(folder).empty());
}

// ---- Pruning

TEST_F(LedgerSnapshotTest, PruningKeepsTheNewestAndTouchesNothingElse) {
    // One round of pruning: the limit passed in, the copies already present and the days that must
    // survive. The new snapshot is always expected besides these.
    struct Case {
        std::uint32_t keep;
        int older; // snapshots already in the folder, days 1..older
        std::vector<int> older_kept;
    };
    // The limit includes the new snapshot. With keep 3 and days 1 to 3 present there are four, so
    // day 1 goes and days 2 and 3 stay. With keep 2 and four older ones only day 4 stays. Keep 0
    // acts like 1: the older ones go, but the snapshot just taken remains. With keep 5 and two
    // older ones nothing is removed.
    const Case cases[] = {
        {3, 3, {2, 3}}, {0, 3, {}}, {1, 2, {}}, {5, 2, {1, 2}}, {2, 4, {4}}, {3, 0, {}},
    };
    // Older than every snapshot, so they would be the first to go if they counted: a link, a folder,
    // and a user's file named like a snapshot that is no copy of this ledger.
    const std::string link_name = snapshot_file_name("2019-01-01T00:00:00.000000Z");
    // A folder whose name matches in full, so the name test cannot spare it; the kind of the entry
    // has to.
    const std::string folder_name = snapshot_file_name("2018-01-01T00:00:00.000000Z");
    // This one is a regular file with a matching name, so only its content shows that it is no
    // snapshot of the ledger.
    const std::string users_file = snapshot_file_name("2017-01-01T00:00:00.000000Z");
    // Names that resemble a snapshot's but do not match the exact form. The last one is a full
    // snapshot name with a suffix, as a user might make by copying a file by hand.
    const std::vector<std::string> others = {"notes.txt", "kesra-old.txt", "kesra-old.db", "kesra-2020.db",
                                             old_snapshot(1) + ".bak"};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.keep) + ", older " + std::to_string(c.older));
        // Each case gets its own folder, so no leftovers of one round count towards the limit of
        // the next.
        const std::string name = "shared-" + std::to_string(round++);
        const fs::path folder = dir_ / name;
        fs::create_directory(folder);
        for (int day = 1; day <= c.older; ++day)
            old_copy(folder, day);
        dir_.write(fs::path(name) / users_file, "a user's file named like a snapshot");
        // The target of the link lies outside the folder. Its content is compared after pruning,
        // to show that nothing was written or removed through the link.
        const fs::path outside = dir_.write(name + "-outside.db", "not in the folder");
        fs::create_symlink(outside, folder / link_name);
        fs::create_directory(folder / folder_name);
        for (const std::string& other : others)
            dir_.write(fs::path(name) / other, "mine");

        auto snap = backup_snapshot_to_folder(ledger(), folder, c.keep);
        ASSERT_TRUE(snap.ok()) << snap.error().message();

        // The expected listing is complete, so both a file removed by mistake and one left over
        // fail the comparison. It is sorted because the folder listing comes back in name order.
        std::vector<std::string> expected = others;
        expected.insert(expected.end(), {link_name, folder_name, users_file, snap->filename().string()});
        for (int day : c.older_kept)
            expected.push_back(old_snapshot(day));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::folder_names_if_any(folder), expected);
        EXPECT_EQ(test::slurp(outside), "not in the folder");
        EXPECT_TRUE(fs::is_symlink(folder / link_name));
    }
}

// After the clock was set back, older names than the existing ones are the newest snapshots in truth.
TEST_F(LedgerSnapshotTest, PruningNeverRemovesTheSnapshotJustTaken) {
    const fs::path folder = dir_ / "backups";
    const std::string future = snapshot_file_name("2099-01-01T00:00:00.000000Z");
    const std::string later_future = snapshot_file_name("2099-06-01T00:00:00.000000Z");
    fs::create_directories(folder);
    ASSERT_TRUE(ledger_vacuum_into(ledger(), folder / future).ok());
    ASSERT_TRUE(ledger_vacuum_into(ledger(), folder / later_future).ok());

    // Three snapshots now compete for two places. The new one carries today's date and so has the
    // lowest name; by name alone it would be the first to go. It must stay, and the second place
    // goes to the June copy, the higher of the two names from 2099.
    auto snap = backup_snapshot_to_folder(ledger(), folder, 2);
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    EXPECT_EQ(test::folder_names_if_any(folder), (std::vector<std::string>{snap->filename().string(), later_future}));

    // With a limit of one, the snapshot just taken takes the only place, so even the copy with the
    // highest name goes.
    auto only = backup_snapshot_to_folder(ledger(), folder, 1);
    ASSERT_TRUE(only.ok()) << only.error().message();
    EXPECT_EQ(test::folder_names_if_any(folder), std::vector<std::string>{only->filename().string()});
}

// A new, empty ledger under the same key (made after the first was lost) takes its snapshots into
// the same folder, and so does a ledger under a new key (a new machine): the lost ledger's
// snapshots are no older copies of theirs and all stay, however many snapshots follow and however
// full the new ledger grows; its status names them.
TEST_F(LedgerSnapshotTest, PruningLeavesEveryLedgersSnapshotsButItsOwn) {
    const fs::path folder = dir_ / "backups";
    add_record("tax-2025");
    add_record("contracts");
    // Three snapshots with a limit of three, so none is pruned yet. The size check below also
    // shows that each got a name of its own.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(backup_snapshot_to_folder(ledger(), folder, 3).ok());
    const std::vector<std::string> lost = test::folder_names_if_any(folder);
    ASSERT_EQ(lost.size(), 3u);

    // Opening another data directory with the same store gives a second ledger under the existing
    // key. Its key opens the lost ledger's snapshots, so being able to open a file cannot be the
    // test of ownership.
    auto same_key = ledger_open(dir_ / "after-the-loss", store_);
    ASSERT_TRUE(same_key.ok()) << same_key.error().message();
    // An empty store holds no key yet, so this ledger gets a new one and cannot open the snapshots
    // of the other two.
    test::MemorySecretStore new_machine;
    auto new_key = ledger_open(dir_ / "new-machine", new_machine);
    ASSERT_TRUE(new_key.ok()) << new_key.error().message();
    // Five rounds with a limit of two make each new ledger prune several times. If the lost
    // ledger's three files counted towards that limit, they would be gone after the first rounds.
    for (int round = 0; round < 5; ++round) {
        for (Ledger* l : {&*same_key, &*new_key}) {
            // The guard ends with this loop body, so both ledgers are unlocked again before their
            // snapshots are taken.
            auto guard = l->lock();
            test::RecordRow row;
            row.label = "new-" + std::to_string(round);
            ASSERT_TRUE(test::insert_row(guard.conn(), row).ok());
        }
        ASSERT_TRUE(backup_snapshot_to_folder(*same_key, folder, 2).ok());
        ASSERT_TRUE(backup_snapshot_to_folder(*new_key, folder, 2).ok());
    }
    const std::vector<std::string> now = test::folder_names_if_any(folder);
    ASSERT_EQ(now.size(), 3u + 2u + 2u) << "the lost ledger's three and two of each new one";
    for (const std::string& name : lost)
        EXPECT_EQ(std::count(now.begin(), now.end(), name), 1) << name;
    // The name alone would not show a damaged file, so the newest of the lost snapshots is opened
    // and its records are read.
    EXPECT_EQ(labels_in(folder / lost.back()), (std::vector<std::string>{"contracts", "tax-2025"}));

    // The new ledgers' status lists what they leave alone: the lost ledger's and each other's.
    {
        auto guard = same_key->lock();
        const auto others = snapshots_of_other_ledgers(guard.conn(), folder);
        // Three of the lost ledger and two of the ledger with the new key make five. Its own two
        // are not listed.
        EXPECT_EQ(others.size(), 5u);
        for (const std::string& name : lost)
            EXPECT_EQ(std::count(others.begin(), others.end(), folder / name), 1) << name;
    }
    {
        auto guard = new_key->lock();
        // The same sum seen from the other side. None of these five opens with this ledger's key,
        // yet they are still listed and not passed over.
        EXPECT_EQ(snapshots_of_other_ledgers(guard.conn(), folder).size(), 5u);
    }
    auto guard = ledger().lock();
    // Two of each new ledger make four. The lost ledger recognises its own three and leaves them
    // out.
    EXPECT_EQ(snapshots_of_other_ledgers(guard.conn(), folder).size(), 4u) << "the new ledgers' only";
}

// Snapshots written before ledgers carried an id: one of the lost ledger shares no record with the
// ledger that replaced it and stays; an older copy of the present ledger is pruned as before.
TEST_F(LedgerSnapshotTest, SnapshotsWithoutAnIdAreToldApartByTheirRecords) {
    const fs::path folder = dir_ / "backups";
    add_record("tax-2025");
    old_copy(folder, 1);
    old_copy(folder, 2);
    for (int day : {1, 2}) {
        auto conn = ledger_open_connection(folder / old_snapshot(day), **store_.get(kDbKeyEntry));
        ASSERT_TRUE(conn.ok());
        // Removing the id turns a present-day copy into one from before ids existed. The records
        // stay, and they are all that is left to tell whose copy it is.
        ASSERT_TRUE(conn->exec("DELETE FROM meta WHERE key = 'ledger_id'").ok());
    }
    auto replaced = ledger_open(dir_ / "after-the-loss", store_);
    ASSERT_TRUE(replaced.ok()) << replaced.error().message();
    {
        // Gives the replacement a record that is in neither old copy, so the two sides have
        // records to compare and none in common.
        auto guard = replaced->lock();
        test::RecordRow row;
        row.label = "new";
        ASSERT_TRUE(test::insert_row(guard.conn(), row).ok());
    }
    // Each snapshot replaces the one before it because the limit is one. One of the replacement's
    // own and the two old copies make the three files expected below.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(backup_snapshot_to_folder(*replaced, folder, 1).ok());
    std::vector<std::string> now = test::folder_names_if_any(folder);
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(std::count(now.begin(), now.end(), old_snapshot(1)), 1);
    EXPECT_EQ(std::count(now.begin(), now.end(), old_snapshot(2)), 1);

    // The ledger they were taken of prunes them as its own.
    ASSERT_TRUE(backup_snapshot_to_folder(ledger(), folder, 1).ok());
    // The original ledger still holds the "tax-2025" record that both copies contain, so they
    // count as its own, and a limit of one leaves room only for its new snapshot.
    now = test::folder_names_if_any(folder);
    EXPECT_EQ(std::count(now.begin(), now.end(), old_snapshot(1)), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), old_snapshot(2)), 0);
}

// ---- Automatic snapshots

TEST_F(LedgerSnapshotTest, WithoutABackupFolderNothingIsWritten) {
    const auto before = test::folder_names_if_any(data_);
    // Neither the settings nor the policy names a folder. That is a success with an empty
    // optional, not an error, so callers have to check both layers before using the path.
    auto snap = backup_auto_after_change(ledger(), MachinePolicy{});
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    EXPECT_FALSE(snap->has_value());
    EXPECT_EQ(test::folder_names_if_any(data_), before);
    // Nothing was tried, so neither a time nor a failure is recorded. An error here would raise
    // the banner for users who never set up backups.
    EXPECT_FALSE(meta(kMetaLastAutoBackupAt));
    EXPECT_FALSE(meta(kMetaLastAutoBackupError));
}

TEST_F(LedgerSnapshotTest, OutcomesAreRecordedInMeta) {
    // A regular file in the place of the parent folder makes each attempt fail in the same way,
    // with the same text.
    const fs::path blocker = dir_.write("blocker", "a file where a folder should be");
    set_backup(blocker / "backups", 30);

    // A failure after a run of failures with another text begins a new run.
    set_meta(kMetaLastAutoBackupError, "an earlier, different failure");
    // The start of the staged run is long past, so a start that was kept by mistake is easy to
    // tell from a new one.
    set_meta(kMetaLastAutoBackupErrorSince, "2000-01-01T00:00:00.000000Z");
    auto first = backup_auto_after_change(ledger(), MachinePolicy{});
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().code(), ErrorCode::Io);
    EXPECT_EQ(meta(kMetaLastAutoBackupError), first.error().message());
    const auto since = meta(kMetaLastAutoBackupErrorSince);
    ASSERT_TRUE(since);
    // The times are text of a fixed width, so comparing them as strings compares them in time.
    EXPECT_GT(*since, "2000-01-01T00:00:00.000000Z");

    // The same failure again keeps the start of the run.
    auto second = backup_auto_after_change(ledger(), MachinePolicy{});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(meta(kMetaLastAutoBackupError), second.error().message());
    // The start must not move with each attempt. A banner snooze is tied to it, so a moving start
    // would bring the banner back after every failed backup.
    EXPECT_EQ(meta(kMetaLastAutoBackupErrorSince), since);
    EXPECT_FALSE(meta(kMetaLastAutoBackupAt));

    // A success ends the run.
    set_backup(dir_ / "backups", 30);
    auto ok = backup_auto_after_change(ledger(), MachinePolicy{});
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    ASSERT_TRUE(ok->has_value());
    EXPECT_EQ((*ok)->parent_path(), dir_ / "backups");
    // Both failure entries are removed, not just the text: a start left behind would be taken up
    // by the next failure as if the run had gone on.
    EXPECT_FALSE(meta(kMetaLastAutoBackupError));
    EXPECT_FALSE(meta(kMetaLastAutoBackupErrorSince));
    const auto at = meta(kMetaLastAutoBackupAt);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, *since);
}

TEST_F(LedgerSnapshotTest, PolicyBackupFolderReplacesTheUsersWithItsPlaceholdersExpanded) {
    test::EnvGuard env{{"KESRA_SNAPSHOT_TEST_TEAM", "accounts"}};
    // The user's folder must lose against the policy's, but the count of two stays in force, as
    // the purge snapshot below shows.
    set_backup(dir_ / "mine", 2);
    const fs::path etc = dir_ / "etc" / "kesra-zip";
    fs::create_directories(etc);
    // Sets the mode explicitly, so that the policy folder has the same permissions whatever the
    // umask of the test run is. The policy file gets the same treatment below.
    ASSERT_EQ(::chmod(etc.c_str(), 0755), 0);
    const fs::path policy_file = etc / "policy.json";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded. The placeholder is written as it stands;
    // "shared/%KESRA_SNAPSHOT_TEST_TEAM%" becomes "shared/accounts" through the variable set
    // above.
    std::ofstream(policy_file) << R"({"BackupFolder": ")" << (dir_ / "shared" / "%KESRA_SNAPSHOT_TEST_TEAM%").string()
                               << R"("})";
    ASSERT_EQ(::chmod(policy_file.c_str(), 0644), 0);
    const MachinePolicy policy = policy_load_file(policy_file, ::geteuid());
    ASSERT_TRUE(policy.backup_folder);

    auto snap = backup_auto_after_change(ledger(), policy);
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    ASSERT_TRUE(snap->has_value());
    EXPECT_EQ((*snap)->parent_path(), dir_ / "shared" / "accounts");
    EXPECT_FALSE(fs::exists(dir_ / "mine"));

    // The snapshot before a purge follows the same folder and the user's count, and leaves meta alone.
    const auto at = meta(kMetaLastAutoBackupAt);
    // Three old copies, the automatic snapshot and the purge snapshot make five. The user's limit
    // of two leaves the last two, listed in the order in which they were taken.
    for (int day = 1; day <= 3; ++day)
        old_copy(dir_ / "shared" / "accounts", day);
    auto purge = backup_before_purge(ledger(), policy);
    ASSERT_TRUE(purge.ok()) << purge.error().message();
    EXPECT_EQ(purge->parent_path(), dir_ / "shared" / "accounts");
    EXPECT_EQ(test::folder_names_if_any(dir_ / "shared" / "accounts"),
              (std::vector<std::string>{(*snap)->filename().string(), purge->filename().string()}));
    EXPECT_EQ(meta(kMetaLastAutoBackupAt), at);
    EXPECT_FALSE(fs::exists(data_ / kPurgeSnapshotFolder));
}

TEST_F(LedgerSnapshotTest, PurgeSnapshotWithoutABackupFolderKeepsFiveInTheDataDirectory) {
    const fs::path folder = data_ / kPurgeSnapshotFolder;
    // Six old copies and the new snapshot make seven. Five are kept, so days 1 and 2 go and days 3
    // to 6 remain beside the new one. No settings are written here, so the limit of five is the
    // built-in one for this folder.
    for (int day = 1; day <= 6; ++day)
        old_copy(folder, day);

    auto snap = backup_before_purge(ledger(), MachinePolicy{});
    ASSERT_TRUE(snap.ok()) << snap.error().message();
    EXPECT_EQ(snap->parent_path(), folder);
    std::vector<std::string> expected = {old_snapshot(3), old_snapshot(4), old_snapshot(5), old_snapshot(6),
                                         snap->filename().string()};
    EXPECT_EQ(test::folder_names_if_any(folder), expected);
    EXPECT_FALSE(meta(kMetaLastAutoBackupAt)) << "a purge snapshot is not an automatic one";
}

// ---- The banner

TEST(BackupBanner, DecidedFromFailureKeyAndSnooze) {
    // All times have the same form, so they compare as text. The current time is passed in, which
    // keeps the test independent of the clock.
    const std::string now = "2026-03-01T12:00:00.000000Z";
    const std::string later = "2026-03-02T00:00:00.000000Z";
    const std::string earlier = "2026-02-28T00:00:00.000000Z";
    const std::string run_start = "2026-02-27T08:00:00.000000Z";
    const std::string new_run = "2026-03-01T11:00:00.000000Z";
    const Banner none{};
    const Banner key{BannerKind::recovery_key_missing, {}};
    const Banner failed{BannerKind::auto_backup_failed, "backup error: disk full"};
    const std::optional<std::string> no_text;
    const std::optional<std::string> failure = "backup error: disk full";
    // The second value is the start of the failure run at the moment of the snooze, or nothing if
    // no failure was known then.
    auto snooze = [](std::string until, std::optional<std::string> since) {
        return std::optional<BannerSnooze>(BannerSnooze{std::move(until), std::move(since)});
    };
    struct Case {
        const char* what;
        BannerState state;
        Banner expected;
    };
    // Each state lists the failure text, the start of its run, whether the recovery key is
    // missing, and the snooze. A snooze hides a failure only while its end lies after now and its
    // start equals the run's. Snoozed for the run of 27 February until 2 March, a run that began
    // on 1 March at 11:00 still shows. Hiding a failure does not bring up the missing key in its
    // place.
    const Case cases[] = {
        {"nothing wrong", {no_text, no_text, false, {}}, none},
        {"key missing", {no_text, no_text, true, {}}, key},
        {"failure wins over a missing key", {failure, run_start, true, {}}, failed},
        {"active snooze hides the missing key", {no_text, no_text, true, snooze(later, {})}, none},
        {"expired snooze shows the missing key", {no_text, no_text, true, snooze(earlier, {})}, key},
        {"snooze until exactly now has expired", {no_text, no_text, true, snooze(now, {})}, key},
        {"snooze without failure or missing key", {no_text, no_text, false, snooze(earlier, {})}, none},
        {"snooze taken in this run hides it", {failure, run_start, true, snooze(later, run_start)}, none},
        {"expired snooze of this run shows it", {failure, run_start, false, snooze(earlier, run_start)}, failed},
        {"a run that began after the snooze", {failure, new_run, false, snooze(later, run_start)}, failed},
        {"snooze taken without a failure", {failure, run_start, false, snooze(later, {})}, failed},
        {"both starts absent count as equal", {failure, no_text, false, snooze(later, {})}, none},
        {"a start on one side only", {failure, no_text, false, snooze(later, run_start)}, failed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(banner_snooze_check(c.state, now), c.expected) << c.what;
    // Pins the names as text, so that renaming an enumerator does not silently change them.
    EXPECT_EQ(banner_kind_name(BannerKind::recovery_key_missing), "recovery_key_missing");
    EXPECT_EQ(banner_kind_name(BannerKind::auto_backup_failed), "auto_backup_failed");
}

TEST_F(LedgerSnapshotTest, BannerStateComesFromMeta) {
    // A new ledger has no entry for the creation of a recovery key, so the key counts as missing
    // from the start.
    auto fresh = banner_state_read(ledger(), std::nullopt);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    EXPECT_FALSE(fresh->failure);
    EXPECT_FALSE(fresh->failure_since);
    EXPECT_TRUE(fresh->recovery_key_missing);

    set_meta(kMetaLastAutoBackupError, "backup error: disk full");
    set_meta(kMetaLastAutoBackupErrorSince, "2026-02-27T08:00:00.000000Z");
    set_meta(kMetaRecoveryKeyCreatedAt, "2026-01-01T00:00:00.000000Z");
    // The snooze is handed in by the caller and passed through unchanged, while the other three
    // fields are read from the ledger.
    auto state = banner_state_read(ledger(), BannerSnooze{"2026-03-02T00:00:00.000000Z", std::nullopt});
    ASSERT_TRUE(state.ok()) << state.error().message();
    EXPECT_EQ(state->failure, "backup error: disk full");
    EXPECT_EQ(state->failure_since, "2026-02-27T08:00:00.000000Z");
    EXPECT_FALSE(state->recovery_key_missing);
    ASSERT_TRUE(state->snooze);
    EXPECT_EQ(state->snooze->until, "2026-03-02T00:00:00.000000Z");
}

// ---- Set-aside settings files

TEST(DamagedSettings, ListsOnlySetAsideFilesInOrder) {
    test::TempDir dir;
    // A directory that does not exist gives an empty list and does not throw.
    EXPECT_TRUE(damaged_settings_list(dir / "missing").empty());
    for (const char* name :
         {"settings.json", "settings.json.bad", "settings.json.tmp", "xsettings.json.bad-1",
          "settings.json.bad-20260102-000000", "settings.json.bad-20250101-000000", "settings.json.bad-\xff"})
        dir.write(name, "{");
    // The two files were written with the later date first, so the order shows that the list is
    // sorted by name. Left out are the live file, the temporary one, ".bad" without a stamp, the
    // name with a letter in front, and the one whose stamp is a stray byte.
    EXPECT_EQ(damaged_settings_list(dir.path()), (std::vector<fs::path>{dir / "settings.json.bad-20250101-000000",
                                                                        dir / "settings.json.bad-20260102-000000"}));
    test::TempDir empty;
    empty.write("settings.json", "{}");
    EXPECT_TRUE(damaged_settings_list(empty.path()).empty());
}
