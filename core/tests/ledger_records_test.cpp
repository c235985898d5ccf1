// Record, event and meta writes on a real ledger file through the page codec: the rows and events
// each operation leaves, the one-row rule of the updates, the pending record's transaction and its
// rollback, the default passwords, and that no stored password reaches the files in the clear.
#include "kesra/ledger_writes.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ledger_rows.hpp"

namespace fs = std::filesystem;
using namespace kesra;

namespace {

// Stored times have a fixed width with six fraction digits and a closing Z, and regex_match
// demands that the whole text fits, so 2024-01-02T03:04:05.000006Z passes and a time with three
// fraction digits does not. The fixed width also makes plain string comparison follow the order of
// time, which the EXPECT_LE and EXPECT_GE checks on times below depend on.
const std::regex kTimeForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");

using test::fresh_id;

// Leaves owner_password unset, and that absence is what makes the insert store the format zip. The
// tests below repeat the label, paths and password as literals, so a change here must be made
// there too.
PendingRecord zip_record(const Uuid& id) {
    PendingRecord r;
    r.id = id;
    r.label = "quarterly report";
    r.source_path = "/home/u/report";
    r.output_path = "/home/u/report.zip";
    r.note = "for the auditors";
    r.password = SecretString("zip-pw-Qv7#kd2");
    r.password_origin = PasswordOrigin::generated;
    r.stamped = true;
    r.encrypted = true;
    return r;
}

// Builds on zip_record, so the source path, note and both flags are the same in the two kinds.
// Setting owner_password is the step that turns the stored row into a PDF one; the restrictions
// count only together with it.
PendingRecord pdf_record(const Uuid& id, PdfRestrictions restrictions) {
    PendingRecord r = zip_record(id);
    r.label = "contract.pdf";
    r.output_path = "/home/u/contract-protected.pdf";
    r.password = SecretString("open-pw-Lx93!a");
    r.password_origin = PasswordOrigin::manual;
    r.owner_password = SecretString("owner-pw-Zr51?m");
    r.restrictions = restrictions;
    return r;
}

using test::query_rows;
using test::Row;

// Reads raw bytes: the binary mode and the stream buffer iterators keep whitespace and zero bytes,
// so a search in the result sees what is on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The helpers take the ledger's lock themselves and release it when they return. The tests
// therefore close the block around their own guard before calling a helper; a test that still
// holds a guard queries its connection through query_rows instead.
class LedgerRecordsTest : public test::LedgerRowsTest {
protected:
    // The record's columns named in `columns`, as texts.
    Row record(const Uuid& id, const std::string& columns) {
        // The number of result columns is the number of commas plus one: "status, label, note" has
        // two commas and gives 3. A column expression with a comma inside it, such as a
        // two-argument function call, would be counted as two columns.
        const int count = 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
        auto guard = ledger().lock();
        auto found = query_rows(guard.conn(), "SELECT " + columns + " FROM records WHERE id=?1", count, id.to_string());
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // Row. A missing record is thus reported here, and the caller goes on with an empty Row,
        // on which at(0) throws.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? Row{} : found.front();
    }

    // The result columns are, by index, 0 the record id, 1 the kind, 2 the detail and 3 the time.
    // The tests rely on the order by id being the order in which the events were inserted.
    std::vector<Row> events() {
        auto guard = ledger().lock();
        return query_rows(guard.conn(), "SELECT record_id, kind, detail, at FROM events ORDER BY id", 4);
    }

    std::int64_t record_count() {
        auto guard = ledger().lock();
        auto found = query_rows(guard.conn(), "SELECT count(*) FROM records", 1);
        // A real count is never negative, so -1 keeps a query that gave no row from being taken
        // for an empty table.
        return found.empty() ? -1 : std::stoll(found.front().front());
    }

    // Inserts a pending ZIP record on the locked connection.
    void insert(const PendingRecord& r) {
        // The guard ends with this helper, so record() and events() can lock right after it. A
        // failed ASSERT leaves the helper alone and not the calling test, which then runs on
        // without the row.
        auto guard = ledger().lock();
        Status st = ledger_insert_pending_record(guard.conn(), r);
        ASSERT_TRUE(st.ok()) << st.error().message();
    }
};

} // namespace

// ---- Stored names

TEST(LedgerRecordNames, EventKindsKeepTheirNumbersAndTexts) {
    // The position in this table is the expected number of the kind: the loop compares the enum
    // value with the index, so compress must be 0, reveal 3 and reconciled 11. A kind put in the
    // middle of the enum shifts those after it and fails here; a new one belongs at the end of
    // both.
    const std::vector<std::pair<EventKind, std::string_view>> table = {
        {EventKind::compress, "compress"},
        {EventKind::compress_unencrypted, "compress_unencrypted"},
        {EventKind::extract, "extract"},
        {EventKind::reveal, "reveal"},
        {EventKind::copy, "copy"},
        {EventKind::backup_export, "backup_export"},
        {EventKind::backup_import, "backup_import"},
        {EventKind::purge, "purge"},
        {EventKind::ledger_reset, "ledger_reset"},
        {EventKind::pdf_protect, "pdf_protect"},
        {EventKind::pdf_unprotect, "pdf_unprotect"},
        {EventKind::reconciled, "reconciled"},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto [kind, name] = table[i];
        EXPECT_EQ(static_cast<std::size_t>(kind), i);
        EXPECT_EQ(event_kind_name(kind), name);
        EXPECT_EQ(event_kind_from_name(name), kind);
    }
    // Names are matched exactly, case included, and an unknown text gives an empty optional
    // instead of some default kind.
    EXPECT_FALSE(event_kind_from_name("Compress").has_value());
    EXPECT_EQ(password_origin_name(PasswordOrigin::generated), "generated");
    EXPECT_EQ(password_origin_name(PasswordOrigin::manual), "manual");
    EXPECT_EQ(password_origin_from_name("manual"), PasswordOrigin::manual);
    EXPECT_FALSE(password_origin_from_name("typed").has_value());
}

// ---- Meta

TEST_F(LedgerRecordsTest, MetaValuesAreSetReplacedAndDeleted) {
    auto guard = ledger().lock();
    SqlConnection& conn = guard.conn();

    // The result has two layers: the outer one says whether the read worked, the inner optional
    // whether the key exists. An absent key is a successful read with nothing in it.
    auto never = ledger_meta_get(conn, "lock.method");
    ASSERT_TRUE(never.ok()) << never.error().message();
    EXPECT_FALSE(never->has_value());

    // The write to lock.failures stands between the two writes to lock.method to show that
    // replacing one key leaves its neighbour alone. The count of 1 below shows that the second
    // write replaced the row and did not add another.
    ASSERT_TRUE(ledger_meta_set(conn, "lock.method", "passcode").ok());
    ASSERT_TRUE(ledger_meta_set(conn, "lock.failures", "0").ok());
    ASSERT_TRUE(ledger_meta_set(conn, "lock.method", "none").ok());
    EXPECT_EQ(ledger_meta_get(conn, "lock.method").value(), std::optional<std::string>("none"));
    EXPECT_EQ(ledger_meta_get(conn, "lock.failures").value(), std::optional<std::string>("0"));
    EXPECT_EQ(query_rows(conn, "SELECT count(*) FROM meta WHERE key='lock.method'", 1), std::vector<Row>{{"1"}});

    // An empty value is a value, not an absent key.
    ASSERT_TRUE(ledger_meta_set(conn, "last_auto_backup_error", "").ok());
    EXPECT_EQ(ledger_meta_get(conn, "last_auto_backup_error").value(), std::optional<std::string>(""));

    ASSERT_TRUE(ledger_meta_delete(conn, "lock.method").ok());
    EXPECT_FALSE(ledger_meta_get(conn, "lock.method").value().has_value());
    EXPECT_EQ(ledger_meta_get(conn, "lock.failures").value(), std::optional<std::string>("0"));
    // Deleting is repeatable: a key that has just been removed and a key that was never set both
    // give success, so callers need not look first.
    EXPECT_TRUE(ledger_meta_delete(conn, "lock.method").ok());
    EXPECT_TRUE(ledger_meta_delete(conn, "never.set").ok());
}

TEST_F(LedgerRecordsTest, MetaKeysAndValuesAreBoundNotSpliced) {
    // Pasted into a statement, the quote and bracket would end the literal and the DROP would run
    // as SQL. Bound as a parameter the text is plain data and comes back unchanged, both as key
    // and as value. The last query reads the records table, so it would fail if that table had
    // gone.
    const std::string hostile = "x'); DROP TABLE records; --";
    auto guard = ledger().lock();
    ASSERT_TRUE(ledger_meta_set(guard.conn(), hostile, hostile).ok());
    EXPECT_EQ(ledger_meta_get(guard.conn(), hostile).value(), std::optional<std::string>(hostile));
    ASSERT_TRUE(ledger_meta_delete(guard.conn(), hostile).ok());
    EXPECT_EQ(query_rows(guard.conn(), "SELECT count(*) FROM records", 1), std::vector<Row>{{"0"}});
}

TEST_F(LedgerRecordsTest, DefaultPasswordsFollowTheirOwnKeys) {
    // The flag picks the default to ask for: false is the ZIP one, true the PDF one. Both start
    // absent, so the values found later come from the writes in this test.
    ASSERT_FALSE(ledger_default_password_set(ledger(), false).value());
    ASSERT_FALSE(ledger_default_password(ledger(), true).value().has_value());
    {
        // The guard lives in a block of its own because the default password functions take the
        // ledger and not a connection; the lock has to be free again before they are called.
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_meta_set(guard.conn(), kMetaDefaultPassword, SecretString("zip-default-1")).ok());
    }
    EXPECT_TRUE(ledger_default_password_set(ledger(), false).value());
    EXPECT_FALSE(ledger_default_password_set(ledger(), true).value());
    auto zip = ledger_default_password(ledger(), false);
    ASSERT_TRUE(zip.ok() && zip->has_value());
    // Two steps lead to the text: *zip is the optional inside the result, and the arrow reaches
    // the SecretString inside that optional. The ASSERT above checks both layers first, since
    // neither may be dereferenced when empty.
    EXPECT_EQ((*zip)->view(), "zip-default-1");
    EXPECT_FALSE(ledger_default_password(ledger(), true).value().has_value());

    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_meta_set(guard.conn(), kMetaDefaultPasswordPdf, SecretString("pdf-default-2")).ok());
    }
    auto pdf = ledger_default_password(ledger(), true);
    ASSERT_TRUE(pdf.ok() && pdf->has_value());
    EXPECT_EQ((*pdf)->view(), "pdf-default-2");

    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_meta_delete(guard.conn(), kMetaDefaultPassword).ok());
    }
    // Deleting the ZIP default must not touch the PDF one, which is stored under a key of its own
    // and is still set in the last check.
    EXPECT_FALSE(ledger_default_password_set(ledger(), false).value());
    EXPECT_FALSE(ledger_default_password(ledger(), false).value().has_value());
    EXPECT_TRUE(ledger_default_password_set(ledger(), true).value());
}

// ---- Events

TEST_F(LedgerRecordsTest, EventsStoreTheirRecordOrNullTheKindTextDetailAndTime) {
    // No record is inserted under this id, so the test also shows that an event may name an id
    // that has no row in records.
    const Uuid id = fresh_id();
    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_insert_event(guard.conn(), id, EventKind::reveal, "owner").ok());
        ASSERT_TRUE(ledger_insert_event(guard.conn(), std::nullopt, EventKind::backup_export, "").ok());
        ASSERT_TRUE(ledger_insert_event(guard.conn(), id, EventKind::purge, "3 items moved to the Trash").ok());
    }
    const auto got = events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][0], id.to_string());
    EXPECT_EQ(got[0][1], "reveal");
    EXPECT_EQ(got[0][2], "owner");
    EXPECT_EQ(got[1][0], "NULL"); // SQL NULL, not an empty text
    EXPECT_EQ(got[1][1], "backup_export");
    EXPECT_EQ(got[1][2], "");
    EXPECT_EQ(got[2][1], "purge");
    EXPECT_EQ(got[2][2], "3 items moved to the Trash");
    for (const auto& e : got)
        EXPECT_TRUE(std::regex_match(e[3], kTimeForm)) << e[3];
    // Equal times are allowed, since two events written quickly one after the other can fall in
    // the same microsecond. What may not happen is a later event with an earlier time.
    EXPECT_LE(got[0][3], got[1][3]);
    EXPECT_LE(got[1][3], got[2][3]);

    auto guard = ledger().lock();
    // query_rows shows SQL NULL as the text NULL, so the row check above could not tell it from a
    // stored word of that spelling. This query asks the database itself.
    EXPECT_EQ(query_rows(guard.conn(), "SELECT count(*) FROM events WHERE record_id IS NULL", 1),
              std::vector<Row>{{"1"}});
}

// ---- Pending records

TEST_F(LedgerRecordsTest, APendingZipRecordStoresEveryFieldWithFormatZipAndNoRestrictions) {
    const Uuid id = fresh_id();
    PendingRecord r = zip_record(id);
    r.restrictions = {true, true, true}; // ignored without an owner password
    insert(r);

    // The indexes below follow this column list, from 0 for status to 19 for recovered_at. A
    // column added in the middle moves the checks after it, so append new ones at the end and
    // raise the expected size of 20.
    const Row row = record(id, "status, label, source_path, output_path, password, password_origin, stamped, "
                               "encrypted, note, created_at, updated_at, format, owner_password, pdf_restrictions, "
                               "kind, use_count, last_used_at, purged_at, fingerprint, recovered_at");
    ASSERT_EQ(row.size(), 20u);
    EXPECT_EQ(row[0], "pending");
    EXPECT_EQ(row[1], "quarterly report");
    EXPECT_EQ(row[2], "/home/u/report");
    EXPECT_EQ(row[3], "/home/u/report.zip");
    EXPECT_EQ(row[4], "zip-pw-Qv7#kd2");
    EXPECT_EQ(row[5], "generated");
    EXPECT_EQ(row[6], "1");
    EXPECT_EQ(row[7], "1");
    EXPECT_EQ(row[8], "for the auditors");
    EXPECT_TRUE(std::regex_match(row[9], kTimeForm)) << row[9];
    // The creation and update times are equal to the last microsecond, which two separate readings
    // of the clock would not ensure. Later tests use the pair to tell whether a row has been
    // changed since.
    EXPECT_EQ(row[9], row[10]);
    EXPECT_EQ(row[11], "zip");
    EXPECT_EQ(row[12], "NULL");
    EXPECT_EQ(row[13], "0");
    EXPECT_EQ(row[14], "created");
    EXPECT_EQ(row[15], "0");
    EXPECT_EQ(row[16], "NULL");
    EXPECT_EQ(row[17], "NULL");
    EXPECT_EQ(row[18], "NULL");
    EXPECT_EQ(row[19], "NULL");
    EXPECT_TRUE(events().empty()); // the connection operation writes no event of its own
}

TEST_F(LedgerRecordsTest, ARecordWithoutPasswordStoresTheEmptyTextAndItsFlags) {
    const Uuid id = fresh_id();
    PendingRecord r = zip_record(id);
    // A missing password is a SecretString with no content and is stored as text, not as SQL NULL.
    // The encrypted flag is set separately by the caller, and the insert stores the flags as
    // given.
    r.password = SecretString();
    r.password_origin = PasswordOrigin::manual;
    r.encrypted = false;
    r.stamped = false;
    r.note.clear();
    insert(r);
    EXPECT_EQ(record(id, "password, password_origin, encrypted, stamped, note, format"),
              (Row{"", "manual", "0", "0", "", "zip"}));
}

TEST_F(LedgerRecordsTest, AnOwnerPasswordMakesAPdfRecordWithItsRestrictionBits) {
    // The three restrictions are stored as one number in which the first counts 1, the second 2
    // and the third 4. So {true, false, true} gives 1 + 4 = 5 and all three give 7. Rows already
    // stored depend on these weights, so they must not be reordered.
    const std::vector<std::pair<PdfRestrictions, std::string>> table = {
        {{false, false, false}, "0"}, {{true, false, false}, "1"}, {{false, true, false}, "2"},
        {{false, false, true}, "4"},  {{true, false, true}, "5"},  {{true, true, true}, "7"},
    };
    for (const auto& [restrictions, bits] : table) {
        const Uuid id = fresh_id();
        insert(pdf_record(id, restrictions));
        EXPECT_EQ(record(id, "format, owner_password, pdf_restrictions, password, password_origin"),
                  (Row{"pdf", "owner-pw-Zr51?m", bits, "open-pw-Lx93!a", "manual"}))
            << bits;
    }
    // An empty owner password is still present, so the record is a PDF one.
    const Uuid id = fresh_id();
    PendingRecord r = pdf_record(id, {true, false, false});
    // Assigning an empty SecretString still leaves the optional holding a value, unlike reset().
    // Its presence, not its length, decides the format, and the restriction bit is kept as well.
    r.owner_password = SecretString();
    insert(r);
    EXPECT_EQ(record(id, "format, owner_password, pdf_restrictions"), (Row{"pdf", "", "1"}));
}

TEST_F(LedgerRecordsTest, ADuplicateIdIsADbErrorThatNamesNoPassword) {
    const Uuid id = fresh_id();
    insert(zip_record(id));
    auto guard = ledger().lock();
    // The refused record is of the other kind on purpose: the search below covers the password of
    // the row already stored as well as both passwords of the new one, since error messages may
    // end up in logs or on the screen.
    Status again = ledger_insert_pending_record(guard.conn(), pdf_record(id, {}));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), ErrorCode::Db);
    for (const char* secret : {"zip-pw-Qv7#kd2", "open-pw-Lx93!a", "owner-pw-Zr51?m"})
        EXPECT_EQ(again.error().message().find(secret), std::string::npos) << again.error().message();
}

// ---- Record updates

TEST_F(LedgerRecordsTest, MarkOkWritesTheCompletionAndMovesOnlyUpdatedAt) {
    const Uuid id = fresh_id();
    insert(zip_record(id));
    // The creation time is read before the update so that the comparison below can show that
    // completing a record leaves it as it was.
    const std::string created = record(id, "created_at").at(0);

    RecordCompletion done;
    done.label = "report (2).zip";
    done.output_path = "/home/u/report (2).zip";
    done.fingerprint = "zfp1:0123abcd";
    done.sha256 = std::string(64, 'e');
    done.zip_size = 5'000'000'000ull; // beyond 32 bits
    done.entry_count = 12;
    done.total_uncompressed = 9'000'000'000ull;
    done.verified = true;
    {
        auto guard = ledger().lock();
        Status st = ledger_mark_record_ok(guard.conn(), id, done);
        ASSERT_TRUE(st.ok()) << st.error().message();
    }
    const Row row = record(id, "status, label, output_path, fingerprint, sha256, verified, zip_size, entry_count, "
                               "total_uncompressed, created_at, updated_at, source_path, password");
    // The update time cannot be known beforehand, so row[10] is compared with itself here and its
    // form and order are checked on their own below. The source path and password at the end of
    // the list are not part of the completion and must come through unchanged.
    EXPECT_EQ(row, (Row{"ok", "report (2).zip", "/home/u/report (2).zip", "zfp1:0123abcd", std::string(64, 'e'), "1",
                        "5000000000", "12", "9000000000", created, row[10], "/home/u/report", "zip-pw-Qv7#kd2"}));
    EXPECT_TRUE(std::regex_match(row[10], kTimeForm));
    EXPECT_GE(row[10], created);
}

TEST_F(LedgerRecordsTest, ASizeBeyondTheSignedRangeIsRefusedAndChangesNothing) {
    const Uuid id = fresh_id();
    insert(zip_record(id));
    RecordCompletion done;
    // SQLite integers are signed 64-bit and end at 9223372036854775807, while this value is
    // 18446744073709551615. A plain cast would store it as -1. The write has to be refused as a
    // whole, which the status still pending and the size still NULL show.
    done.zip_size = std::numeric_limits<std::uint64_t>::max();
    auto guard = ledger().lock();
    Status st = ledger_mark_record_ok(guard.conn(), id, done);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Db);
    EXPECT_EQ(query_rows(guard.conn(), "SELECT status, zip_size FROM records", 2),
              (std::vector<Row>{{"pending", "NULL"}}));
}

// ---- Records written whole, owner passwords, entry lists

TEST_F(LedgerRecordsTest, WholeRecordsAreOkExtractedAndUsedOnceAtTheirCreation) {
    PdfPasswordRecord pdf;
    pdf.id = fresh_id();
    pdf.label = "contract.pdf";
    pdf.source_path = "/home/u/contract.pdf";
    pdf.output_path = "/home/u/contract-open.pdf";
    pdf.password = SecretString("user-pw-Hq2!x");
    pdf.owner_password = SecretString("owner-pw-Zr51?m");
    pdf.fingerprint = "pfp1:77";
    pdf.sha256 = std::string(64, 'a');
    pdf.size = 5'000'000'000ull;
    pdf.pages = 12;
    pdf.restrictions = {true, false, true};
    ExtractedRecord zip;
    zip.id = fresh_id();
    zip.label = "photos.zip";
    zip.source_path = "/home/u/photos.zip";
    zip.output_path = "/home/u/photos";
    zip.fingerprint = "zfp1:99";
    zip.sha256 = std::string(64, 'b');
    zip.zip_size = 4096;
    zip.entry_count = 3;
    zip.total_uncompressed = 9'000'000'000ull;
    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_insert_pdf_password_record(guard.conn(), pdf).ok());
        // The password of an extracted ZIP is passed beside the record and not inside it, unlike
        // the PDF record, which carries its own.
        ASSERT_TRUE(ledger_insert_extracted_record(guard.conn(), zip, SecretString("zip-pw-Qv7#kd2")).ok());
    }
    const std::string columns = "status, kind, label, source_path, output_path, password, password_origin, "
                                "stamped, encrypted, verified, fingerprint, sha256, zip_size, entry_count, "
                                "total_uncompressed, note, use_count, format, owner_password, pdf_restrictions";
    // A PDF shares the columns of a ZIP: its 12 pages go into entry_count, and its size of
    // 5000000000 goes into both zip_size and total_uncompressed. The restrictions {true, false,
    // true} become 5, as in a pending record.
    EXPECT_EQ(record(pdf.id, columns),
              (Row{"ok", "extracted", "contract.pdf", "/home/u/contract.pdf", "/home/u/contract-open.pdf",
                   "user-pw-Hq2!x", "manual", "0", "1", "1", "pfp1:77", std::string(64, 'a'), "5000000000", "12",
                   "5000000000", "", "1", "pdf", "owner-pw-Zr51?m", "5"}));
    EXPECT_EQ(record(zip.id, columns),
              (Row{"ok", "extracted", "photos.zip", "/home/u/photos.zip", "/home/u/photos", "zip-pw-Qv7#kd2",
                   "manual", "0", "1", "1", "zfp1:99", std::string(64, 'b'), "4096", "3", "9000000000", "", "1",
                   "zip", "NULL", "0"}));
    for (const Uuid& id : {pdf.id, zip.id}) {
        const Row times = record(id, "created_at, updated_at, last_used_at");
        EXPECT_TRUE(std::regex_match(times[0], kTimeForm)) << times[0];
        // The three times must be one and the same, so the row is compared with its first time
        // repeated. Creation counts as the first use, which matches the use_count of 1 above.
        EXPECT_EQ(times, (Row{times[0], times[0], times[0]}));
    }
    // A PDF opened by its owner password alone keeps no user password and is not encrypted to open.
    pdf.id = fresh_id();
    pdf.password = SecretString();
    pdf.owner_password.reset();
    auto guard = ledger().lock();
    ASSERT_TRUE(ledger_insert_pdf_password_record(guard.conn(), pdf).ok());
    EXPECT_EQ(query_rows(guard.conn(), "SELECT password, encrypted, owner_password FROM records WHERE id=?1", 3,
                         pdf.id.to_string()),
              (std::vector<Row>{{"", "0", "NULL"}}));
}

TEST_F(LedgerRecordsTest, AnOwnerPasswordIsStoredOnlyWhenItChanges) {
    const Uuid id = fresh_id();
    PendingRecord r = zip_record(id);
    insert(r);
    // The guard ends with the lambda, so record() can lock between two calls. A failed ASSERT in
    // here likewise leaves just the lambda.
    const auto store = [&](const char* owner) {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_store_owner_password(guard.conn(), id, SecretString(owner)).ok());
    };
    store("owner-1");
    const Row first = record(id, "owner_password, updated_at");
    EXPECT_EQ(first[0], "owner-1");
    store("owner-1");
    EXPECT_EQ(record(id, "owner_password, updated_at"), first) << "the same password leaves updated_at alone";
    store("owner-2");
    const Row second = record(id, "owner_password, updated_at");
    EXPECT_EQ(second[0], "owner-2");
    EXPECT_GE(second[1], first[1]);
    auto guard = ledger().lock();
    // An unknown id is accepted without an error here, in contrast to the updates that mark a
    // record ok, failed or purged, which report it.
    EXPECT_TRUE(ledger_store_owner_password(guard.conn(), fresh_id(), SecretString("x")).ok()) << "no such record";
}

TEST_F(LedgerRecordsTest, EntryRowsCountFromZeroAndASizeBeyondTheSignedRangeIsRefused) {
    const Uuid id = fresh_id();
    insert(zip_record(id));
    auto guard = ledger().lock();
    auto writer = RecordEntryWriter::start(guard.conn(), id);
    ASSERT_TRUE(writer.ok());
    // The size given for a folder is dropped: 99 goes in and 0 is stored. The caller passes no
    // index either; the writer counts its own rows from 0.
    ASSERT_TRUE(writer->add("docs", 99, true).ok());
    ASSERT_TRUE(writer->add("docs/a.txt", 5'000'000'000ull, false).ok());
    // The size is refused before any row is written, so the list read back ends at index 1 and
    // holds nothing for docs/huge.
    Status refused = writer->add("docs/huge", std::numeric_limits<std::uint64_t>::max(), false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), ErrorCode::Db);
    EXPECT_EQ(query_rows(guard.conn(), "SELECT record_id, idx, path, size, is_dir FROM record_entries ORDER BY idx", 5),
              (std::vector<Row>{{id.to_string(), "0", "docs", "0", "1"},
                                {id.to_string(), "1", "docs/a.txt", "5000000000", "0"}}));
}

// A job's statements stay prepared on the connection: two writers at once, a refused update
// between two good ones, and afterwards nothing still reading the ledger.
TEST_F(LedgerRecordsTest, RepeatedWritesOnOneConnectionKeepTheirOwnValues) {
    const Uuid a = fresh_id();
    const Uuid b = fresh_id();
    const Uuid c = fresh_id();
    insert(zip_record(a));
    insert(zip_record(b));
    insert(zip_record(c));
    auto guard = ledger().lock();
    SqlConnection& conn = guard.conn();
    {
        // The two writers take turns on one connection. Each must keep its own record id and
        // count: a gets index 0, then b gets 0, then a goes on with 1. A count or a binding shared
        // between them would mix up the rows.
        auto first = RecordEntryWriter::start(conn, a);
        auto second = RecordEntryWriter::start(conn, b);
        ASSERT_TRUE(first.ok() && second.ok());
        ASSERT_TRUE(first->add("a/one", 1, false).ok());
        ASSERT_TRUE(second->add("b/one", 2, false).ok());
        ASSERT_TRUE(first->add("a/two", 3, false).ok());
    }
    // This writer starts after the first two are gone, so it must begin again at 0 with its own
    // record and take over nothing that a kept statement still held.
    auto later = RecordEntryWriter::start(conn, c);
    ASSERT_TRUE(later.ok());
    ASSERT_TRUE(later->add("c/one", 4, false).ok());
    // The ids are new in every run, and ordering by them would give the rows in a changing order.
    // The CASE turns them into a, b and c, and ORDER BY 1 sorts by that letter.
    EXPECT_EQ(query_rows(conn,
                         "SELECT CASE record_id WHEN '" + a.to_string() + "' THEN 'a' WHEN '" + b.to_string() +
                             "' THEN 'b' ELSE 'c' END, idx, path, size FROM record_entries ORDER BY 1, idx",
                         4),
              (std::vector<Row>{{"a", "0", "a/one", "1"}, {"a", "1", "a/two", "3"}, {"b", "0", "b/one", "2"},
                                {"c", "0", "c/one", "4"}}));

    RecordCompletion done;
    done.label = "first done";
    done.sha256 = std::string(64, 'a');
    ASSERT_TRUE(ledger_mark_record_ok(conn, a, done).ok());
    // The refused update has already bound the values of the first completion. The next one must
    // not be affected by it and has to write its own label and digest.
    EXPECT_FALSE(ledger_mark_record_ok(conn, fresh_id(), done).ok());
    done.label = "second done";
    // Clearing the digest after a 64-character one shows whether an old binding survives: the
    // second record must hold an empty text, not the first one's digest. The third record was
    // never completed and still has NULL there.
    done.sha256.clear();
    ASSERT_TRUE(ledger_mark_record_ok(conn, b, done).ok());
    EXPECT_EQ(query_rows(conn, "SELECT label, sha256 FROM records ORDER BY label", 2),
              (std::vector<Row>{
                  {"first done", std::string(64, 'a')}, {"quarterly report", "NULL"}, {"second done", ""}}));

    // busy 0: no statement kept on the connection holds a read that would stop the checkpoint.
    EXPECT_EQ(query_rows(conn, "PRAGMA wal_checkpoint(TRUNCATE)", 1), std::vector<Row>{{"0"}});
}

TEST_F(LedgerRecordsTest, FailedAndPurgedSetTheirColumnsAndTheUpdateTime) {
    const Uuid failed = fresh_id();
    const Uuid purged = fresh_id();
    insert(zip_record(failed));
    insert(zip_record(purged));
    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_mark_record_failed(guard.conn(), failed).ok());
        // The record is completed before it is purged, so that the status check below has
        // something other than pending to find unchanged.
        ASSERT_TRUE(ledger_mark_record_ok(guard.conn(), purged, RecordCompletion{}).ok());
        ASSERT_TRUE(ledger_set_purged_at(guard.conn(), purged).ok());
    }
    const Row f = record(failed, "status, updated_at, created_at, purged_at");
    EXPECT_EQ(f[0], "failed");
    EXPECT_GE(f[1], f[2]);
    EXPECT_EQ(f[3], "NULL");

    const Row p = record(purged, "status, purged_at, updated_at");
    EXPECT_EQ(p[0], "ok"); // purging leaves the status alone
    EXPECT_TRUE(std::regex_match(p[1], kTimeForm));
    // One time is written to both columns, so a purge also counts as a change of the record, in
    // contrast to a use.
    EXPECT_EQ(p[1], p[2]);
}

TEST_F(LedgerRecordsTest, UpdatesOfAnUnknownRecordFailWithItsId) {
    const Uuid missing = fresh_id();
    // Another record is in the table so that an update that ignored the id would be seen: the last
    // query expects this row still pending and not purged.
    insert(zip_record(fresh_id()));
    auto guard = ledger().lock();
    SqlConnection& conn = guard.conn();
    const std::string expected = "record " + missing.to_string() + " not found";
    // The updates all run first and their results are checked afterwards in one loop, where the
    // name tells which of them a failed check belongs to.
    const std::vector<std::pair<const char*, Status>> results = [&] {
        std::vector<std::pair<const char*, Status>> out;
        out.emplace_back("ok", ledger_mark_record_ok(conn, missing, RecordCompletion{}));
        out.emplace_back("failed", ledger_mark_record_failed(conn, missing));
        out.emplace_back("purged", ledger_set_purged_at(conn, missing));
        return out;
    }();
    for (const auto& [name, st] : results) {
        ASSERT_FALSE(st.ok()) << name;
        EXPECT_EQ(st.error().code(), ErrorCode::Db) << name;
        EXPECT_NE(st.error().message().find(expected), std::string::npos) << name << ": " << st.error().message();
    }
    EXPECT_EQ(query_rows(conn, "SELECT status, purged_at FROM records", 2), (std::vector<Row>{{"pending", "NULL"}}));
}

TEST_F(LedgerRecordsTest, MarkUsedCountsEveryUseAndIgnoresAnUnknownId) {
    const Uuid id = fresh_id();
    insert(zip_record(id));
    const std::string updated = record(id, "updated_at").at(0);
    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_mark_used(guard.conn(), id).ok());
        ASSERT_TRUE(ledger_mark_used(guard.conn(), id).ok());
        // An unknown id gives success and must not create a row, which the record count of 1 at
        // the end confirms.
        ASSERT_TRUE(ledger_mark_used(guard.conn(), fresh_id()).ok());
    }
    const Row row = record(id, "use_count, last_used_at, updated_at, status");
    EXPECT_EQ(row[0], "2");
    EXPECT_TRUE(std::regex_match(row[1], kTimeForm));
    EXPECT_EQ(row[2], updated); // a use is not a change of the record
    EXPECT_EQ(row[3], "pending");
    EXPECT_EQ(record_count(), 1);
}

TEST_F(LedgerRecordsTest, AJobsRecordGoesFromPendingToOkOrToFailed) {
    // The life cycle a job drives: pending, then exactly one of ok or failed.
    const Uuid good = fresh_id();
    const Uuid bad = fresh_id();
    ASSERT_TRUE(ledger_create_pending_record(ledger(), zip_record(good), EventKind::pdf_protect).ok());
    ASSERT_TRUE(ledger_create_pending_record(ledger(), zip_record(bad), EventKind::pdf_protect).ok());
    // Both updates run inside one call of write, on the connection it hands to the function, so
    // the job needs no lock of its own.
    ASSERT_TRUE(ledger()
                    .write([&](SqlConnection& conn) -> Status {
                        KESRA_TRY(ledger_mark_record_ok(conn, good, RecordCompletion{}));
                        return ledger_mark_record_failed(conn, bad);
                    })
                    .ok());
    EXPECT_EQ(record(good, "status").at(0), "ok");
    EXPECT_EQ(record(bad, "status").at(0), "failed");
}

// ---- The pending record's transaction

TEST_F(LedgerRecordsTest, CreatePendingRecordWritesTheRecordAndItsPdfProtectEvent) {
    const Uuid id = fresh_id();
    // The restrictions {false, true, true} are stored as 2 + 4 = 6.
    Status st = ledger_create_pending_record(ledger(), pdf_record(id, {false, true, true}), EventKind::pdf_protect);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(record(id, "status, format, pdf_restrictions"), (Row{"pending", "pdf", "6"}));
    const auto got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], id.to_string());
    EXPECT_EQ(got[0][1], "pdf_protect");
    EXPECT_EQ(got[0][2], "");
    // The event may carry the same time as the record or a later one, but not an earlier one.
    EXPECT_GE(got[0][3], record(id, "created_at").at(0));
    auto guard = ledger().lock();
    // The transaction must be closed when the call returns; one left open would take in the next
    // writes on this connection.
    EXPECT_FALSE(guard->in_transaction());
}

TEST_F(LedgerRecordsTest, AFailedEventStepLeavesNoRecord) {
    {
        // The event insert is made to fail after the record insert has succeeded.
        auto guard = ledger().lock();
        // A TEMP trigger belongs to this connection and is not written to the ledger file.
        // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, with the
        // record insert still in it, so the row disappears only if the function itself rolls back.
        ASSERT_TRUE(guard
                        ->exec("CREATE TEMP TRIGGER refuse_events BEFORE INSERT ON events "
                               "BEGIN SELECT RAISE(ABORT, 'events refused'); END;")
                        .ok());
    }
    Status st = ledger_create_pending_record(ledger(), pdf_record(fresh_id(), {}), EventKind::pdf_protect);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Db);
    // The trigger's own text in the message shows that the event step failed, and not the record
    // step before it.
    EXPECT_NE(st.error().message().find("events refused"), std::string::npos) << st.error().message();
    EXPECT_EQ(record_count(), 0);
    auto guard = ledger().lock();
    EXPECT_FALSE(guard->in_transaction());
}

TEST_F(LedgerRecordsTest, AFailedRecordStepLeavesNoEventAndTheFirstRecordIntact) {
    const Uuid id = fresh_id();
    ASSERT_TRUE(ledger_create_pending_record(ledger(), pdf_record(id, {}), EventKind::pdf_protect).ok());
    // The same id makes the record insert fail, so the event belonging to it must not be written:
    // the one event found is from the first call. The different label would show if the old row
    // had been replaced.
    PendingRecord again = zip_record(id);
    again.label = "must not replace";
    Status st = ledger_create_pending_record(ledger(), again, EventKind::pdf_protect);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Db);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(record(id, "label, format").at(0), "contract.pdf");
    // The connection is usable again at once.
    EXPECT_TRUE(ledger_create_pending_record(ledger(), zip_record(fresh_id()), EventKind::pdf_protect).ok());
    EXPECT_EQ(record_count(), 2);
}

// ---- Nothing in the clear

TEST_F(LedgerRecordsTest, NoStoredPasswordAppearsInTheLedgerFiles) {
    // The first three are the passwords set by zip_record and pdf_record and must stay the same as
    // there. The last two are stored further down as the default passwords, by their index 3 and
    // 4.
    const std::vector<std::string> secrets = {"zip-pw-Qv7#kd2", "open-pw-Lx93!a", "owner-pw-Zr51?m", "default-zip-Hq2$",
                                              "default-pdf-Wm8%"};
    ASSERT_TRUE(ledger_create_pending_record(ledger(), zip_record(fresh_id()), EventKind::pdf_protect).ok());
    ASSERT_TRUE(
        ledger_create_pending_record(ledger(), pdf_record(fresh_id(), {true, true, true}), EventKind::pdf_protect)
            .ok());
    {
        auto guard = ledger().lock();
        ASSERT_TRUE(ledger_meta_set(guard.conn(), kMetaDefaultPassword, SecretString(secrets[3])).ok());
        ASSERT_TRUE(ledger_meta_set(guard.conn(), kMetaDefaultPasswordPdf, SecretString(secrets[4])).ok());
    }
    // The label is plain text in the record; it must be absent too, or the file is not encrypted.
    const std::string label = "quarterly report";

    // Looks at the regular files directly in the data folder and does not go into subfolders. The
    // count at the end makes the scan fail when no file was found, where it would otherwise pass
    // without having looked at anything.
    auto scan = [&](const char* when) {
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir_ / "data")) {
            if (!entry.is_regular_file())
                continue;
            ++files;
            const std::string bytes = read_all(entry.path());
            for (const auto& s : secrets)
                EXPECT_EQ(bytes.find(s), std::string::npos) << s << " in " << entry.path() << " " << when;
            EXPECT_EQ(bytes.find(label), std::string::npos) << entry.path() << " " << when;
        }
        EXPECT_GE(files, 1u);
    };
    scan("while open"); // the WAL holds the new pages
    // The ledger has to be closed before the second scan. Closing the last connection normally
    // moves the pages of the WAL into the main file, so the same contents are then looked for in
    // another place.
    ledger_.reset();
    scan("after close");
    ASSERT_TRUE(fs::exists(dir_ / "data" / kLedgerDbName));

    // Reading a default password back through the same key store shows that it really was stored,
    // and so that its absence from the raw bytes is not due to a write that never happened.
    auto reopened = ledger_open(dir_ / "data", store_);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message();
    auto zip = ledger_default_password(*reopened, false);
    ASSERT_TRUE(zip.ok() && zip->has_value());
    EXPECT_EQ((*zip)->view(), secrets[3]);
}
