// Password candidates from a real ledger in the order they are tried, the ID stamp, the app-lock
// gate, the saved-password search, the extraction record and its use counts, and an archive made
// by our own compress job opened again with its password found in the ledger.
#include "archive/extract/candidates.hpp"

#include <gtest/gtest.h>

#include "kesra/archive_detect.hpp"
#include "kesra/archive_fingerprint.hpp"
#include "kesra/compress_job.hpp"
#include "kesra/extract.hpp"
#include "kesra/extraction_record.hpp"
#include "support/ledger_rows.hpp"
#include "support/recording_reporter.hpp"
#include "support/zip_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kesra;
using namespace kesra::extract;
using test::read_tree;
using test::spit;
using test::write_zip;

namespace {

// Fixture with one archive path and one destination. archive() rewrites zip_, add(row()) fills the
// ledger, and run() extracts zip_ with the options that the test chose. Tests that run more than
// once remove out_/x in between, and run() creates it again.
class CandidatesTest : public test::LedgerRowsTest {
protected:
    void SetUp() override {
        LedgerRowsTest::SetUp();
        fs::create_directories(out_);
    }

    // An AES archive whose password is `pw`, with `comment` as its comment.
    fs::path archive(std::string_view pw, std::string_view comment = {}) {
        // The zip entry only holds a pointer to this password, so it has to stay alive until
        // write_zip returns.
        const SecretString secret(pw);
        write_zip(zip_, {{"a.txt", "alpha", false, 0100644, zip::method::deflate, &secret}}, comment);
        return zip_;
    }

    // Without a fingerprint a row cannot be matched to an archive and is left to the
    // saved-password search. minute sets the creation time and with it the search order, newest
    // first.
    test::RecordRow row(std::string pw, std::optional<std::string> fingerprint = std::nullopt, int minute = 0) {
        test::RecordRow r;
        r.password = std::move(pw);
        r.fingerprint = std::move(fingerprint);
        r.created_at = test::minute_text(minute);
        return r;
    }

    Result<ExtractReport> run(ExtractOptions o) {
        // Archive and destination are overwritten whatever the caller set. The destination is
        // created first and used flat, so a refused run leaves an empty folder and not a missing
        // one.
        o.archive = zip_;
        o.dest = out_ / "x";
        o.flat = true;
        fs::create_directories(out_ / "x");
        return extract_run(ledger(), std::move(o), ArchiveFormat::zip, self_extractor_start, reporter_, cancel_);
    }

    std::int64_t use_count(const Uuid& id) {
        return count("SELECT use_count FROM records WHERE id = '" + id.to_string() + "'");
    }

    fs::path zip_ = dir_ / "a.zip";
    fs::path out_ = dir_ / "out";
    test::RecordingReporter reporter_;
    CancelFlag cancel_{false};
};

// Reduces the list to its sources, so that one comparison checks both the order and the number of
// candidates.
std::vector<LedgerSource> sources(const std::vector<Candidate>& list) {
    std::vector<LedgerSource> out;
    for (const Candidate& c : list)
        out.push_back(c.source);
    return out;
}

} // namespace

TEST(ReadStamp, AcceptsTheStandardFormsOnly) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const Uuid want = Uuid::parse(id).value();
    // White space around the whole text is ignored, and the ID may be in braces, carry the
    // urn:uuid: prefix, or be 32 hex digits in upper case without hyphens.
    const std::vector<std::string> good{"KESRA-ID:" + id, "  KESRA-ID:" + id + "\n", "KESRA-ID:{" + id + "}",
                                        "KESRA-ID:urn:uuid:" + id, "KESRA-ID:0F8FAD5BD9CB469FA16570867728950E"};
    for (const std::string& text : good)
        EXPECT_EQ(read_stamp(text), want) << text;
    // Refused are a space after the colon, a prefix in lower case, a character too many, a missing
    // ID, one digit too few, and a byte that is not valid UTF-8.
    const std::vector<std::string> bad{"KESRA-ID: " + id, "kesra-id:" + id,           "KESRA-ID:" + id + "x",
                                       "KESRA-ID",        "KESRA-ID:" + id.substr(1), "KESRA-ID:\xFF"};
    for (const std::string& text : bad)
        EXPECT_EQ(read_stamp(text), std::nullopt) << text;
}

TEST_F(CandidatesTest, StampThenFingerprintThenSearchThenManual) {
    // The rows need the archive's fingerprint, so the archive has to exist before any record ID
    // does. The ID that counts as the stamp in this test is the one passed as the last argument
    // below.
    const fs::path zip = archive("pw", "KESRA-ID:" + std::string(36, '0'));
    const std::string fp = archive_fingerprint(zip).value();
    test::RecordRow stamped = row("pw", fp, 1);
    const Uuid stamp_id = add(stamped);
    const Uuid twin = add(row("pw", fp, 2));               // the same password under another record
    const Uuid other = add(row("other", std::nullopt, 3)); // found only by the search
    ExtractOptions o;
    o.password = SecretString(std::string_view("typed"));
    o.saved_search = 1;
    auto list = collect_password_candidates(ledger(), o, zip, stamp_id);
    ASSERT_TRUE(list.ok()) << list.error().message();
    // Four entries for three records and one typed password: the search does not bring back
    // records already listed by stamp or fingerprint. Repeats are judged by record and not by
    // password, which is why "pw" is in the list twice.
    EXPECT_EQ(sources(*list),
              (std::vector<LedgerSource>{LedgerSource::ledger_by_stamp, LedgerSource::ledger_by_fingerprint,
                                         LedgerSource::ledger_search, LedgerSource::manual}));
    EXPECT_EQ((*list)[0].record_id, stamp_id);
    EXPECT_EQ((*list)[1].record_id, twin); // the stamp's own record is not listed again
    EXPECT_EQ((*list)[1].password.view(), "pw");
    EXPECT_EQ((*list)[2].record_id, other);
    EXPECT_EQ((*list)[3].password.view(), "typed");
    // The typed password has gone from the options into the list, so a caller must take it from
    // there afterwards.
    EXPECT_FALSE(o.password.has_value());

    // A stamp whose record this ledger does not have: the fingerprint still runs.
    ExtractOptions again;
    auto missing = collect_password_candidates(ledger(), again, zip, Uuid::new_v4().value());
    ASSERT_TRUE(missing.ok());
    // Both rows with this fingerprint now come from the fingerprint step, since no stamp has
    // claimed the first. The options ask for no search and hold no password, so nothing follows
    // them.
    EXPECT_EQ(sources(*missing),
              (std::vector<LedgerSource>{LedgerSource::ledger_by_fingerprint, LedgerSource::ledger_by_fingerprint}));
}

TEST_F(CandidatesTest, LockedGateStopsOnlyWhenTheLedgerWouldHelp) {
    const fs::path zip = archive("pw");
    ExtractOptions empty;
    empty.ledger_gate = LedgerGate::locked;
    empty.password = SecretString(std::string_view("pw"));
    // No record exists that could open this archive, so the locked gate has nothing to hold back
    // and the typed password is used.
    auto r = run(std::move(empty));
    ASSERT_TRUE(r.ok()) << r.error().message();

    fs::remove_all(out_ / "x");
    // Now a record matches the fingerprint, and the same options are refused even though the typed
    // password is right.
    add(row("pw", archive_fingerprint(zip).value()));
    ExtractOptions locked;
    locked.ledger_gate = LedgerGate::locked;
    locked.password = SecretString(std::string_view("pw"));
    auto refused = run(std::move(locked));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::LedgerLocked);
    EXPECT_TRUE(fs::is_empty(out_ / "x"));

    ExtractOptions off;
    off.ledger_gate = LedgerGate::off;
    // With the gate off the matching record is not consulted, and no password was typed, so there
    // is nothing to try.
    EXPECT_EQ(run(std::move(off)).error().code(), ErrorCode::NoPasswordCandidate);
}

TEST_F(CandidatesTest, SearchReportsEachTryAndStopsAtTheRightOne) {
    archive("second");
    // None of the three rows has a fingerprint, so they can be reached only through the search. By
    // creation time the order is first, second, third.
    add(row("first", std::nullopt, 3));
    const Uuid right = add(row("second", std::nullopt, 2));
    add(row("third", std::nullopt, 1));
    ExtractOptions o;
    o.saved_search = 1;
    auto r = run(std::move(o));
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Each pair is the number of the try and the total. The second password opens the archive, so
    // {3, 3} is not reported. The total of 3 also shows that saved_search = 1 does not mean a
    // single password.
    EXPECT_EQ(reporter_.candidates, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(r->matched, LedgerSource::ledger_search);
    // Recorded under its own new record, with the record it came from as the source.
    EXPECT_EQ(r->ledger_source, right);
    ASSERT_TRUE(r->record_id);
    EXPECT_NE(*r->record_id, right);
    EXPECT_EQ(use_count(right), 1);
    // The new record's origin is manual even though the password was taken from another record;
    // that link is kept in ledger_source. The use is counted on the source record as well.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE kind = 'extracted' AND password_origin = 'manual'"), 1);
}

TEST_F(CandidatesTest, TypedPasswordIsRecordedOnceThenCounted) {
    archive("typed-pw");
    ExtractOptions first;
    first.password = SecretString(std::string_view("typed-pw"));
    auto r1 = run(std::move(first));
    ASSERT_TRUE(r1.ok()) << r1.error().message();
    ASSERT_TRUE(r1->record_id);
    EXPECT_EQ(use_count(*r1->record_id), 1);
    // The password was proved by the extraction, so the record is stored as verified.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE kind = 'extracted' AND encrypted = 1 AND verified = 1"), 1);

    fs::remove_all(out_ / "x");
    ExtractOptions second;
    second.password = SecretString(std::string_view("typed-pw"));
    auto r2 = run(std::move(second));
    ASSERT_TRUE(r2.ok());
    // The fingerprint now finds the recorded password first; its record is counted again.
    EXPECT_EQ(r2->matched, LedgerSource::ledger_by_fingerprint);
    EXPECT_EQ(r2->record_id, r1->record_id);
    EXPECT_EQ(use_count(*r1->record_id), 2);
    EXPECT_EQ(count("SELECT count(*) FROM records"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'extract'"), 2);
}

TEST_F(CandidatesTest, NeverAndAskLeaveTheLedgerAlone) {
    archive("pw");
    ExtractOptions never;
    never.password = SecretString(std::string_view("pw"));
    never.save_password = PasswordSaveMode::never;
    auto r = run(std::move(never));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->record_id, std::nullopt);
    // never and ask both leave the ledger without a record. save_pending tells them apart: with
    // ask it is true, and the decision is left to the caller.
    EXPECT_FALSE(r->save_pending);
    EXPECT_EQ(count("SELECT count(*) FROM records"), 0);

    fs::remove_all(out_ / "x");
    ExtractOptions ask;
    ask.password = SecretString(std::string_view("pw"));
    ask.save_password = PasswordSaveMode::ask;
    auto pending = run(std::move(ask));
    ASSERT_TRUE(pending.ok());
    EXPECT_TRUE(pending->save_pending);
    EXPECT_EQ(count("SELECT count(*) FROM records"), 0);

    // An archive without encryption is never recorded.
    fs::remove_all(out_ / "x");
    write_zip(zip_, {{"open.txt", "x"}});
    // Runs with the default save mode, the same one that records an encrypted archive in the test
    // above, so the missing record is due to the archive being open.
    auto plain = run(ExtractOptions{});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->record_id, std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM records"), 0);
}

TEST(CompressedByUs, ExtractsWithItsPasswordFoundInTheLedger) {
    test::TempDir dir;
    // The ledger lives in the temporary folder and its secrets in memory, so the test does not
    // touch the user's own data.
    auto opened = ledger_recover_interrupted(dir / "data", std::make_shared<test::MemorySecretStore>());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    LedgerContext ctx = std::move(opened).value();
    spit(dir / "src" / "notes.txt", "quarterly notes\n");
    spit(dir / "src" / "sub" / "data.bin", test::random_bytes(200000, 4));
    spit(dir / "src" / "sub" / "empty", "");
    const auto want = read_tree(dir / "src");
    auto walked = source_walk_inputs(std::vector<fs::path>{dir / "src"});
    ASSERT_TRUE(walked.ok());
    fs::create_directories(dir / "zips");
    // No password is set here, yet the result is checked to be encrypted. The extraction below
    // gets none either, so it can succeed only through what the compress job left in the ledger.
    CompressOptions co;
    co.output = OutputFolder{dir / "zips", "{name}"};
    test::RecordingReporter reporter;
    const CancelFlag cancel{false};
    auto made = compress_run(ctx, std::move(co), *walked, reporter, cancel, MachinePolicy{});
    ASSERT_TRUE(made.ok()) << made.error().message();
    ASSERT_TRUE(made->encrypted);

    ExtractOptions o;
    o.archive = made->output;
    o.dest = dir / "back";
    o.flat = true;
    fs::create_directories(dir / "back");
    auto r = extract_run(ctx.ledger, std::move(o), ArchiveFormat::zip, self_extractor_start, reporter, cancel);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->matched, LedgerSource::ledger_by_stamp);
    // The stamp leads to the record of the compression itself, and that record is reported and
    // counted. This differs from a password found by search, which gets a new record.
    EXPECT_EQ(r->record_id, made->id);
    EXPECT_EQ(r->integrity, Integrity::authenticated);
    // The folder src was the input, so it is part of the paths in the archive and remains even
    // with flat set.
    EXPECT_EQ(read_tree(dir / "back" / "src"), want);
    // Taken only now that the extract job is done with the ledger, and held while the row is read
    // through its connection.
    auto guard = ctx.ledger.lock();
    auto rows = test::query_rows(guard.conn(), "SELECT use_count FROM records WHERE id = ?1", 1, made->id.to_string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "1");
}
