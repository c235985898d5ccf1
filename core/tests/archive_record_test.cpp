// The archive record on a real ledger file through the page codec: the pending record turned ok
// with its entry rows in walk order, and on every failure nothing of the call left behind.
#include "kesra/archive_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kesra/ledger_writes.hpp"
#include "support/ledger_rows.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

using test::query_rows;
using test::Row;

// Only the entry count varies. The other values are fixed and come back as text in the expected
// row, such as 1234 as "1234".
RecordCompletion completion_for(std::uint64_t entries) {
    RecordCompletion c;
    c.label = "photos.zip";
    c.output_path = "/home/u/photos.zip";
    c.fingerprint = std::string(64, 'f');
    c.sha256 = std::string(64, 'a');
    c.verified = true;
    c.zip_size = 1234;
    c.entry_count = entries;
    c.total_uncompressed = 11;
    return c;
}

// Gives each test a ledger with one pending record, id_, and reads its rows back as text. The
// helpers hold the ledger lock only for their own query.
class ArchiveRecordTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the code below would go on with a ledger that may not exist.
        if (HasFatalFailure())
            return;
        id_ = *Uuid::new_v4();
        PendingRecord r;
        r.id = id_;
        r.label = "…";
        r.source_path = "/home/u/photos";
        r.output_path = "/home/u";
        r.password = SecretString("pw-Archive-1");
        auto guard = ledger_->lock();
        ASSERT_TRUE(ledger_insert_pending_record(guard.conn(), r).ok());
    }

    // A folder "photos" with "a.txt" (5 bytes) and "b.txt" (6 bytes).
    InputSet walk_photos() {
        const fs::path root = dir_ / "photos";
        dir_.write("photos/a.txt", "aaaaa");
        dir_.write("photos/b.txt", "bbbbbb");
        const fs::path roots[] = {root};
        auto set = source_walk_inputs(roots);
        EXPECT_TRUE(set.ok());
        return std::move(set).value();
    }

    // A missing record gives an empty row, which then fails the comparison in the test.
    Row record() {
        auto guard = ledger_->lock();
        auto rows =
            query_rows(guard.conn(),
                       "SELECT status, label, output_path, fingerprint, sha256, verified, zip_size, entry_count, "
                       "total_uncompressed FROM records WHERE id=?1",
                       9, id_.to_string());
        return rows.empty() ? Row{} : rows.front();
    }

    std::vector<Row> entry_rows() {
        auto guard = ledger_->lock();
        return query_rows(guard.conn(),
                          "SELECT idx, path, size, is_dir FROM record_entries WHERE record_id=?1 ORDER BY idx", 4,
                          id_.to_string());
    }

    Uuid id_;
};

} // namespace

TEST_F(ArchiveRecordTest, CompletesTheRecordAndStoresOneRowPerEntryInWalkOrder) {
    const InputSet set = walk_photos();
    ASSERT_EQ(set.entries().size(), 3u);
    ASSERT_TRUE(ledger_record_archive(*ledger_, id_, completion_for(3), set).ok());

    EXPECT_EQ(record(), (Row{"ok", "photos.zip", "/home/u/photos.zip", std::string(64, 'f'), std::string(64, 'a'), "1",
                             "1234", "3", "11"}));
    std::vector<Row> expected;
    // The index is the position in the walk, so the rows must keep the order of the set. The
    // literal check of row 0 below also pins that the folder comes first, with size 0.
    for (std::size_t i = 0; i < set.entries().size(); ++i) {
        const InputEntry& e = set.entries()[i];
        expected.push_back({std::to_string(i), e.name, std::to_string(e.size), e.is_dir ? "1" : "0"});
    }
    EXPECT_EQ(entry_rows(), expected);
    EXPECT_EQ(expected[0], (Row{"0", "photos", "0", "1"}));
}

TEST_F(ArchiveRecordTest, NonAsciiNamesAreStoredExactlyAsWritten) {
    dir_.write("café/日本語.txt", "x");
    const fs::path roots[] = {dir_ / "café"};
    auto set = source_walk_inputs(roots);
    ASSERT_TRUE(set.ok());
    ASSERT_TRUE(ledger_record_archive(*ledger_, id_, completion_for(2), *set).ok());
    EXPECT_EQ(entry_rows(), (std::vector<Row>{{"0", "café", "0", "1"}, {"1", "café/日本語.txt", "1", "0"}}));
}

// An empty set is no error: the record still turns ok.
TEST_F(ArchiveRecordTest, AnInputSetWithoutEntriesCompletesTheRecordWithoutRows) {
    InputSet empty;
    ASSERT_TRUE(ledger_record_archive(*ledger_, id_, completion_for(0), empty).ok());
    EXPECT_EQ(record().front(), "ok");
    EXPECT_TRUE(entry_rows().empty());
}

TEST_F(ArchiveRecordTest, AFailingSecondRowLeavesThePendingRecordUntouched) {
    // Row 0 goes in before the trigger stops row 1. In SQLite, RAISE(ABORT) undoes only the
    // failing statement and leaves the transaction open, so row 0 disappears only if the call
    // rolls back as a whole.
    exec("CREATE TRIGGER fail_second BEFORE INSERT ON record_entries WHEN NEW.idx = 1 "
         "BEGIN SELECT RAISE(ABORT, 'disk full while listing'); END;");
    const InputSet set = walk_photos();
    Status st = ledger_record_archive(*ledger_, id_, completion_for(3), set);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Db);
    EXPECT_NE(st.error().message().find("disk full while listing"), std::string::npos);
    // The label and output path are those of SetUp, not of the completion. verified is already 1
    // in a pending record, so it does not show a leftover of the call.
    EXPECT_EQ(record(), (Row{"pending", "…", "/home/u", "NULL", "NULL", "1", "NULL", "NULL", "NULL"}));
    EXPECT_TRUE(entry_rows().empty());
    auto guard = ledger_->lock();
    // A transaction left open would take in the next write on this connection.
    EXPECT_FALSE(guard->in_transaction());
}

TEST_F(ArchiveRecordTest, AnUnknownRecordFailsAndWritesNoRows) {
    // A fresh id that was never inserted. The call must report it by name, not succeed with an
    // update of no rows, and must leave no entry rows without a record.
    const Uuid other = *Uuid::new_v4();
    const InputSet set = walk_photos();
    Status st = ledger_record_archive(*ledger_, other, completion_for(3), set);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "database error: record " + other.to_string() + " not found");
    auto guard = ledger_->lock();
    EXPECT_TRUE(
        query_rows(guard.conn(), "SELECT idx FROM record_entries WHERE record_id=?1", 1, other.to_string()).empty());
}
