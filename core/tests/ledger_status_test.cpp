// The ledger's status summary over a real ledger in a temporary folder. The secret store is the
// in-memory fake: the summary only reads the ledger it opens.
#include "kesra/ledger_status.hpp"

#include <gtest/gtest.h>

#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/settings.hpp"
#include "support/ledger_rows.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Each test puts rows, meta values or files in place and then reads them back through summary().
// The lock guards taken to prepare the ledger end with their helper or inner block, so the summary
// is taken while the test holds no guard of its own.
class LedgerStatusTest : public test::LedgerRowsTest {
protected:
    // A failed summary is recorded with EXPECT, because ASSERT cannot be used in a function that
    // returns a value. The test then goes on with a default KesraStatus.
    KesraStatus summary(const MachinePolicy& policy = {}) {
        auto s = ledger_status_summary(ledger(), policy);
        EXPECT_TRUE(s.ok()) << s.error().message();
        return s.ok() ? *s : KesraStatus{};
    }

    // The record is inserted as pending and only then marked failed, both under one guard. An
    // ASSERT here leaves the helper but not the calling test.
    void add_record(const std::string& label, bool failed) {
        const PendingRecord r = test::pending_named(label);
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_insert_pending_record(guard.conn(), r).ok());
        if (failed) {
            ASSERT_TRUE(ledger_mark_record_failed(guard.conn(), r.id).ok());
        }
    }
};

TEST_F(LedgerStatusTest, AnEmptyLedgerHasNoRecordsAndNoValues) {
    const KesraStatus s = summary();
    EXPECT_EQ(s.data_dir, data_);
    EXPECT_EQ(s.records, 0u);
    EXPECT_EQ(s.recovery_key_created_at, std::nullopt);
    EXPECT_EQ(s.auto_backup_dir, std::nullopt);
    EXPECT_EQ(s.last_auto_backup_at, std::nullopt);
    EXPECT_EQ(s.last_auto_backup_error, std::nullopt);
    EXPECT_EQ(s.unreadable_settings, std::nullopt);
}

TEST_F(LedgerStatusTest, CountsEveryRecordAndReadsTheMetaValuesAndTheNewestSetAsideFile) {
    add_record("pending", false);
    add_record("failed", true);
    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_meta_set(guard.conn(), kMetaRecoveryKeyCreatedAt, "2026-01-02T03:04:05.000000Z").ok());
        ASSERT_TRUE(ledger_meta_set(guard.conn(), kMetaLastAutoBackupAt, "2026-01-03T00:00:00.000000Z").ok());
        ASSERT_TRUE(ledger_meta_set(guard.conn(), kMetaLastAutoBackupError, "disk full").ok());
    }
    // The two names lie two seconds apart across midnight, so a comparison by time of day alone
    // would pick 235959 over 000001. The .bak file differs from them in one letter and must not be
    // taken for a set-aside file.
    dir_.write("data/settings.json.bad-20260101-235959", "{");
    dir_.write("data/settings.json.bad-20260102-000001", "{");
    dir_.write("data/settings.json.bak", "{");

    const KesraStatus s = summary();
    EXPECT_EQ(s.records, 2u);
    EXPECT_EQ(s.recovery_key_created_at, "2026-01-02T03:04:05.000000Z");
    EXPECT_EQ(s.last_auto_backup_at, "2026-01-03T00:00:00.000000Z");
    EXPECT_EQ(s.last_auto_backup_error, "disk full");
    EXPECT_EQ(s.unreadable_settings, data_ / "settings.json.bad-20260102-000001");
}

TEST_F(LedgerStatusTest, TheBackupFolderIsTheEffectiveOne) {
    MachinePolicy forced;
    forced.backup_folder = "/srv/kesra-backups";
    const struct {
        const char* what;
        std::optional<fs::path> users;
        MachinePolicy policy;
        std::optional<fs::path> expected;
    } cases[] = {
        {"off", std::nullopt, {}, std::nullopt},
        {"the user's", fs::path("/home/u/backups"), {}, fs::path("/home/u/backups")},
        {"the policy's over the user's", fs::path("/home/u/backups"), forced, fs::path("/srv/kesra-backups")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting is stored under an empty policy, so a forced folder can enter only through
        // summary(c.policy). All cases share one ledger, and each round overwrites the folder of
        // the round before.
        Status st = settings_update(
            data_, ledger().settings_cache(),
            [&](Settings& s) {
                s.backup.auto_dir = c.users;
                return ok_status();
            },
            MachinePolicy{});
        ASSERT_TRUE(st.ok()) << st.error().message();
        EXPECT_EQ(summary(c.policy).auto_backup_dir, c.expected);
    }
}

TEST_F(LedgerStatusTest, ADatabaseFailureIsADbError) {
    {
        // Only meta goes and the records table stays, so a failure to read the meta values has to
        // fail the whole summary instead of leaving them empty.
        auto guard = ledger().lock();
        ASSERT_TRUE(guard->exec("DROP TABLE meta").ok());
    }
    auto s = ledger_status_summary(ledger(), MachinePolicy{});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), ErrorCode::Db);
}

} // namespace
