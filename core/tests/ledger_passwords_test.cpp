// Password lookups on a real ledger: the order and the cut of the saved-password candidates, the
// lookups by id, fingerprint and hash (with and without the passwords), and the hand-outs with
// their events.
#include "kesra/ledger_passwords.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ledger_rows.hpp"

using namespace kesra;
using kesra::test::minute_text;
using kesra::test::RecordRow;

namespace {

// Stores hand-made rows in a real ledger and checks what the password lookups give back and what
// the hand-outs leave in the events table. A test builds rows with row(), stores them through the
// base fixture's add(), which returns the record id, and then calls the function under test.
// Functions that take a connection run under a LedgerGuard held by the test; those that take the
// ledger itself are called before that guard is made, so keep this order when adding steps. Rows
// must also be added before the guard. Times are plain minute numbers turned into text, so a
// larger number means a newer record.
class LedgerPasswordsTest : public kesra::test::LedgerRowsTest {
protected:
    // Sets just the password and the creation time. The other fields keep RecordRow's defaults,
    // and the tests count on those giving an ok ZIP record that was never used.
    RecordRow row(std::string password, int created_minute) {
        RecordRow r;
        r.password = std::move(password);
        r.created_at = minute_text(created_minute);
        return r;
    }

    std::vector<std::string> candidate_passwords() {
        auto list = ledger_password_candidates(ledger());
        // EXPECT and not ASSERT, because gtest's fatal macros cannot return from a function that
        // returns a value. On a failure the list is not touched and the result stays empty.
        EXPECT_TRUE(list.ok()) << list.error().message();
        std::vector<std::string> out;
        if (list.ok())
            for (const auto& c : *list)
                out.emplace_back(c.password.view());
        return out;
    }

    std::int64_t events(const std::string& id, const std::string& kind, const std::string& detail) {
        // The arguments are pasted into the SQL text, so they must not hold a single quote; the
        // callers pass UUID texts and fixed words. An empty detail matches an empty text, not
        // NULL.
        return count("SELECT count(*) FROM events WHERE record_id = '" + id + "' AND kind = '" + kind +
                     "' AND detail = '" + detail + "'");
    }
};

TEST_F(LedgerPasswordsTest, CandidatesComeOnePerPasswordNewestUseFirstThenByTotalUseCount) {
    // "shared": used yesterday (minute 1000) and created today (minute 2000), never used since.
    RecordRow used = row("shared", 10);
    used.last_used_at = minute_text(1000);
    used.use_count = 7;
    add(used);
    // The group's latest time is the larger of 1000 (last use) and 2000 (creation), which puts it
    // one minute ahead of "fresh" at 1999. The id is kept to see which of the two records stands
    // for the group.
    const Uuid today = add(row("shared", 2000));
    // Used often but long ago: after a password created a minute ago.
    RecordRow busy = row("busy-long-ago", 5);
    busy.last_used_at = minute_text(20);
    busy.use_count = 50;
    add(busy);
    add(row("fresh", 1999));
    // Same latest time: the group's summed use count decides, not its largest single count.
    RecordRow tie_a1 = row("tie-summed", 100);
    tie_a1.use_count = 2;
    RecordRow tie_a2 = row("tie-summed", 90);
    tie_a2.use_count = 2;
    RecordRow tie_b = row("tie-single", 100);
    // The sum for "tie-summed" is 2 + 2 = 4, which beats 3; its largest single count, 2, would
    // lose. Its second record, from minute 90, leaves the group's latest time at 100, so the tie
    // holds.
    tie_b.use_count = 3;
    add(tie_a1);
    add(tie_a2);
    add(tie_b);
    // Byte-wise groups: a different case is a different password.
    add(row("Fresh", 1500));
    // Never candidates: no password, or not an ok record.
    add(row("", 3000));
    // Minute 3000 is later than the other groups' times, so a record let through by mistake would
    // show up at the front of the list.
    for (const char* status : {"pending", "failed", "interrupted"}) {
        RecordRow r = row(std::string("not-ok-") + status, 3000);
        r.status = status;
        add(r);
    }

    // The latest times behind this order are 2000, 1999, 1500, 100, 100 and 20. The last is the
    // last use of "busy-long-ago", whose 50 uses do not lift it.
    EXPECT_EQ(candidate_passwords(),
              (std::vector<std::string>{"shared", "fresh", "Fresh", "tie-summed", "tie-single", "busy-long-ago"}));
    auto list = ledger_password_candidates(ledger());
    ASSERT_TRUE(list.ok());
    // The newest record of the group lends its id, even though the older one carries the 7 uses.
    EXPECT_EQ((*list)[0].id, today);
}

TEST_F(LedgerPasswordsTest, ExactlyAThousandCandidatesAreKeptAndTheOldestGroupIsCut) {
    // One transaction around the 1001 inserts spares a commit per row. The inner block releases
    // the guard before exec() is called again.
    exec("BEGIN");
    {
        LedgerGuard guard = ledger().lock();
        // pw-0 gets minute 1 and pw-1000 minute 1001. The passwords all differ, so there are 1001
        // groups, one more than the limit, and pw-0 is the one to fall out.
        for (int i = 0; i < 1001; ++i)
            ASSERT_TRUE(kesra::test::insert_row(guard.conn(), row("pw-" + std::to_string(i), i + 1)).ok());
    }
    exec("COMMIT");
    const auto passwords = candidate_passwords();
    // Fatal, because front() and back() on an empty vector are undefined.
    ASSERT_EQ(passwords.size(), kPasswordCandidateLimit);
    EXPECT_EQ(passwords.front(), "pw-1000");
    EXPECT_EQ(passwords.back(), "pw-1");
}

TEST_F(LedgerPasswordsTest, LookupsByIdGiveThePasswordOrNothing) {
    RecordRow pdf = row("open-pw", 1);
    pdf.format = "pdf";
    pdf.owner_password = "owner-pw";
    const Uuid pdf_id = add(pdf);
    const Uuid zip_id = add(row("zip-pw", 2));
    const Uuid unknown = Uuid::new_v4().value();

    LedgerGuard guard = ledger().lock();
    auto pw = ledger_password_by_id(guard.conn(), zip_id);
    // Two layers: the Result says whether the query ran, the optional inside it whether there was
    // a password. The && keeps has_value() from being asked of a failed Result.
    ASSERT_TRUE(pw.ok() && pw->has_value());
    EXPECT_EQ((*pw)->view(), "zip-pw");
    auto owner = ledger_owner_password_by_id(guard.conn(), pdf_id);
    ASSERT_TRUE(owner.ok() && owner->has_value());
    EXPECT_EQ((*owner)->view(), "owner-pw");

    // A ZIP record has no owner password, exactly like an id that does not exist.
    for (const Uuid& id : {zip_id, unknown}) {
        auto none = ledger_owner_password_by_id(guard.conn(), id);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
    }
    auto missing = ledger_password_by_id(guard.conn(), unknown);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(LedgerPasswordsTest, FingerprintLookupGivesOkRecordsNewestFirstWithRepeats) {
    const std::string fp = "fp-1";
    // The creation minutes 1, 3, 2 differ from the order of insertion, so the expected b, c, a can
    // come only from sorting by time. "first" occurs twice because this lookup, unlike the
    // candidates, does not merge equal passwords.
    RecordRow a = row("first", 1), b = row("second", 3), c = row("first", 2);
    a.fingerprint = b.fingerprint = c.fingerprint = fp;
    const Uuid ida = add(a), idb = add(b), idc = add(c);
    std::vector<Uuid> not_ok;
    for (const char* status : {"pending", "failed", "interrupted"}) {
        // Minute 10 is newer than the three ok records, so a missing status filter would put these
        // first. Their ids are kept for the existence check below, which ignores the status.
        RecordRow r = row("not-ok", 10);
        r.fingerprint = fp;
        r.status = status;
        not_ok.push_back(add(r));
    }
    RecordRow other = row("other", 5);
    other.fingerprint = "fp-2";
    add(other);

    LedgerGuard guard = ledger().lock();
    auto list = ledger_passwords_by_fingerprint(guard.conn(), fp);
    ASSERT_TRUE(list.ok()) << list.error().message();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].id, idb);
    EXPECT_EQ((*list)[0].password.view(), "second");
    EXPECT_EQ((*list)[1].id, idc);
    EXPECT_EQ((*list)[2].id, ida);
    EXPECT_EQ((*list)[2].password.view(), "first");
    auto none = ledger_passwords_by_fingerprint(guard.conn(), "fp-unknown");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // The same records by id alone, as the PDF jobs look them up before any password is read.
    auto ids = ledger_ids_by_fingerprint(guard.conn(), fp);
    ASSERT_TRUE(ids.ok()) << ids.error().message();
    EXPECT_EQ(*ids, (std::vector<Uuid>{idb, idc, ida}));
    auto no_ids = ledger_ids_by_fingerprint(guard.conn(), "fp-unknown");
    ASSERT_TRUE(no_ids.ok());
    EXPECT_TRUE(no_ids->empty());
    for (const Uuid& id : not_ok) {
        auto exists = ledger_record_exists(guard.conn(), id);
        ASSERT_TRUE(exists.ok());
        EXPECT_TRUE(*exists) << "a record of any status exists";
    }
    // A default-made Uuid was given to no row here, so it stands for an unknown id.
    auto unknown = ledger_record_exists(guard.conn(), Uuid{});
    ASSERT_TRUE(unknown.ok());
    EXPECT_FALSE(*unknown);
}

TEST_F(LedgerPasswordsTest, HashLookupGivesTheNewestOkRecordOfExactlyThatHash) {
    const std::string hash(64, 'a');
    // The failed record is the newest of the three. The lookup has to pass over it and still
    // prefer minute 2 to minute 1.
    RecordRow older = row("x", 1), newer = row("y", 2), failed = row("z", 3);
    older.sha256 = newer.sha256 = failed.sha256 = hash;
    failed.status = "failed";
    add(older);
    const Uuid id = add(newer);
    add(failed);

    LedgerGuard guard = ledger().lock();
    auto found = ledger_find_by_sha256(guard.conn(), hash);
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ(**found, id);
    // The same letters in capitals, one character too few, and another hash: the match is exact in
    // case and length.
    for (const std::string& other : {std::string(64, 'A'), std::string(63, 'a'), std::string(64, 'b')}) {
        auto none = ledger_find_by_sha256(guard.conn(), other);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value()) << other;
    }
}

TEST_F(LedgerPasswordsTest, AStoredIdThatIsNoUuidIsADatabaseError) {
    RecordRow bad = row("pw", 1);
    bad.id = "not-a-uuid";
    // The fingerprint and the hash are set so that the lookups below all reach this one row;
    // without them they would find nothing and succeed.
    bad.fingerprint = "fp";
    bad.sha256 = std::string(64, 'c');
    add(bad);

    auto candidates = ledger_password_candidates(ledger());
    ASSERT_FALSE(candidates.ok());
    EXPECT_EQ(candidates.error().code(), ErrorCode::Db);
    // The message has to carry the stored text, so that the bad row can be found.
    EXPECT_NE(candidates.error().message().find("not-a-uuid"), std::string::npos);
    LedgerGuard guard = ledger().lock();
    auto by_fp = ledger_passwords_by_fingerprint(guard.conn(), "fp");
    ASSERT_FALSE(by_fp.ok());
    EXPECT_EQ(by_fp.error().code(), ErrorCode::Db);
    auto by_hash = ledger_find_by_sha256(guard.conn(), std::string(64, 'c'));
    ASSERT_FALSE(by_hash.ok());
    EXPECT_EQ(by_hash.error().code(), ErrorCode::Db);
    auto ids = ledger_ids_by_fingerprint(guard.conn(), "fp");
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().code(), ErrorCode::Db);
    EXPECT_NE(ids.error().message().find("not-a-uuid"), std::string::npos);
}

TEST_F(LedgerPasswordsTest, AHandOutReturnsThePasswordAndRecordsItsEvent) {
    RecordRow pdf = row("open-pw", 1);
    pdf.format = "pdf";
    pdf.owner_password = "owner-pw";
    const Uuid id = add(pdf);
    const std::string id_text = id.to_string();

    auto shown = ledger_reveal_password(ledger(), id, PasswordHandOut::reveal);
    ASSERT_TRUE(shown.ok()) << shown.error().message();
    EXPECT_EQ(shown->view(), "open-pw");
    auto copied = ledger_reveal_password(ledger(), id, PasswordHandOut::copy);
    ASSERT_TRUE(copied.ok());
    // Called without a use, which counts as a reveal: the event check below finds one "reveal"
    // with detail "owner".
    auto owner = ledger_reveal_owner_password(ledger(), id);
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(owner->view(), "owner-pw");
    auto owner_copied = ledger_reveal_owner_password(ledger(), id, PasswordHandOut::copy);
    ASSERT_TRUE(owner_copied.ok());
    EXPECT_EQ(owner_copied->view(), "owner-pw");

    // Two passwords times two uses make four events. The kind holds the use, and the detail tells
    // the owner password from the opening one.
    EXPECT_EQ(events(id_text, "reveal", ""), 1);
    EXPECT_EQ(events(id_text, "copy", ""), 1);
    EXPECT_EQ(events(id_text, "reveal", "owner"), 1);
    EXPECT_EQ(events(id_text, "copy", "owner"), 1);
    // In LIKE an underscore stands for exactly one character, so this counts times that are not in
    // the fixed-width form with six fraction digits and a final Z.
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE at NOT LIKE '____-__-__T__:__:__.______Z'"), 0);
}

TEST_F(LedgerPasswordsTest, AHandOutOfNothingFailsAndWritesNoEvent) {
    const Uuid zip_id = add(row("zip-pw", 1));
    const Uuid unknown = Uuid::new_v4().value();

    auto missing = ledger_reveal_password(ledger(), unknown, PasswordHandOut::reveal);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(missing.error().message(), "invalid argument: no ledger record with id " + unknown.to_string());
    // A record without an owner password and an id without a record give the same message, for
    // both uses.
    for (const Uuid& id : {zip_id, unknown}) {
        for (const auto use : {PasswordHandOut::reveal, PasswordHandOut::copy}) {
            auto owner = ledger_reveal_owner_password(ledger(), id, use);
            ASSERT_FALSE(owner.ok());
            EXPECT_EQ(owner.error().message(), "invalid argument: no owner password for record " + id.to_string());
        }
    }
    EXPECT_EQ(count("SELECT count(*) FROM events"), 0);
    LedgerGuard guard = ledger().lock();
    // A transaction left open by a failed hand-out would take in later writes on the same
    // connection, so the refusals must have ended theirs.
    EXPECT_FALSE(guard->in_transaction());
}

} // namespace
