// The ledger's commands through the door in process, over a real ledger (the codec, its key in
// gnome-keyring on a private bus): pages and searches, a record's entry list from the ledger or
// from the archive file, notes, the saved passwords and their deletion, and the strength ratings.
// Reply texts are compared byte for byte; the window test pages a real window's ledger.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "commands/ledger.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/wire.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/settings.hpp"
#include "support/command_rig.hpp"
#include "support/desktop_session.hpp"
#include "support/ledger_rows.hpp"
#include "support/raw_zip.hpp"
#include "support/zip_fixtures.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;
using test::CommandRig;
using test::minute_text;
using test::RecordRow;
using test::RigReply;
using Row = test::Row;

// The exact reply a command gives while the ledger is locked. It is a JSON object with a code and
// a message, whereas the shell's own refusals are bare JSON strings, so comparing with this text
// also tells which of the two layers answered.
constexpr std::string_view kLocked =
    R"({"code":"LEDGER_LOCKED","message":"the ledger is locked: confirm it is you first"})";
// Together with k2Pow63 this probes offsets that do not fit a signed 64-bit integer. Cast to one,
// 2^63 would become the most negative value and 2^64 - 1 would become -1, and SQLite takes a
// negative OFFSET as zero. A careless cast would therefore return the first page where an empty
// one is expected.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t k2Pow63 = std::uint64_t{1} << 63;

// Quotes and escapes the text as JSON does, since a refusal by the shell arrives as one JSON
// string and the replies are compared as raw text.
std::string json_string(std::string_view text) {
    return json(text).dump();
}

// A rig made on first use, so that a test of the window needs none.
class RigTest : public ::testing::Test {
protected:
    // The first call builds the rig and later calls return the same one, so rows, settings and the
    // lock persist through a test. A failed start is reported with EXPECT because the ASSERT
    // macros need a function returning void; stopping the test is left to rig_ready.
    CommandRig& rig() {
        if (!rig_) {
            rig_ = std::make_unique<CommandRig>();
            EXPECT_EQ(rig_->error(), "");
        }
        return *rig_;
    }
    // Tests open with ASSERT_TRUE on this. It builds the rig if there is none yet and ends the
    // test there when the start failed, before any helper touches a ledger that did not open.
    bool rig_ready() { return rig().error().empty(); }

    RigReply call(std::string_view name, json args = json::object()) { return rig().call(name, std::move(args)); }

    // Inserts straight into the database instead of going through a command, so a test can make
    // states such as a failed record or a malformed id. The guard is released on return, before
    // the caller sends its next command. Rows whose id the test leaves alone rely on RecordRow to
    // supply a distinct one.
    std::string add(const RecordRow& row) {
        LedgerGuard guard = rig().ledger().ledger.lock();
        const Status st = test::insert_row(guard.conn(), row);
        EXPECT_TRUE(st.ok()) << st.error().message();
        return row.id;
    }

    // Stores one line of a record's entry list. An ASSERT that fails in here leaves this helper
    // alone: the test is marked failed but runs on, so a later mismatch in a listing may merely
    // follow from a failed insert.
    void add_entry(const std::string& id, int idx, const std::string& path, std::int64_t size, bool is_dir) {
        LedgerGuard guard = rig().ledger().ledger.lock();
        auto stmt =
            guard->prepare("INSERT INTO record_entries(record_id, idx, path, size, is_dir) VALUES(?1, ?2, ?3, ?4, ?5)");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_text(1, id).ok());
        ASSERT_TRUE(stmt->bind_int64(2, idx).ok());
        ASSERT_TRUE(stmt->bind_text(3, path).ok());
        ASSERT_TRUE(stmt->bind_int64(4, size).ok());
        ASSERT_TRUE(stmt->bind_int64(5, is_dir ? 1 : 0).ok());
        ASSERT_TRUE(stmt->step().ok());
    }

    // Reads the database directly and gives the values as text, so a count of zero is "0". It does
    // not pass through the commands and so still works while the ledger is locked, which is how
    // the lock tests show that nothing was changed.
    std::vector<Row> rows(const std::string& sql, int columns, const std::optional<std::string>& param = {}) {
        LedgerGuard guard = rig().ledger().ledger.lock();
        return test::query_rows(guard.conn(), sql, columns, param);
    }

    // Takes the ids in the order of the reply, so a caller can check sorting with it. A page keeps
    // its list under "rows", which has to be named in `member`; a search reply is the array itself
    // and needs no member.
    std::vector<std::string> ids_of(const RigReply& reply, const char* member = nullptr) {
        const json parsed = json::parse(reply.text, nullptr, false);
        const json& list = member ? parsed[member] : parsed;
        std::vector<std::string> out;
        for (const auto& r : list)
            out.push_back(r["id"].get<std::string>());
        return out;
    }

    // Turns the lock setting on for the rig. Rows must be in place first if they are to be added
    // by a command, but add and rows go on working afterwards.
    void lock_on() { ASSERT_TRUE(rig().set_lock(true).ok()); }

    // A call the shell refuses with its own text before the command runs.
    struct Refusal {
        std::string command;
        json args;
        // The plain message, without quotes. expect_refusals turns it into the JSON string that is
        // compared with the reply.
        std::string text;
    };
    // Runs the cases with EXPECT and a trace of the command and its arguments, so one wrong text
    // does not hide the rest. Called while the lock is on, it also proves the order of the checks:
    // a command that looked at the lock first would answer with kLocked instead of the refusal.
    void expect_refusals(const std::vector<Refusal>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " " + c.args.dump());
            const auto reply = call(c.command, c.args);
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.text, json_string(c.text));
        }
    }

    // GoogleTest builds a new fixture object for each test, so archives and folders made here are
    // not seen by another test.
    test::TempDir files_;

private:
    // Empty until rig() is called. Members are destroyed in reverse order of declaration, so the
    // rig goes before files_, and the directory that a test may have named in the settings
    // outlives it.
    std::unique_ptr<CommandRig> rig_;
};

// A complete and valid set of arguments, from which tests change one key at a time. Sorting is by
// creation time with the oldest first, the reverse of what ledger_search gives. The optional
// filters "encrypted" and "format" are left out.
json page_args(std::string query = "") {
    return {{"query", std::move(query)}, {"sort", "created_at"}, {"descending", false}, {"offset", 0}, {"limit", 50}};
}

// Works on its own copy of the arguments, so calls can be nested to change several keys and the
// source stays as it was. A nullptr value becomes a JSON null under the key, which is not the same
// as a missing key.
json with(json j, const char* key, json v) {
    j[key] = std::move(v);
    return j;
}

// ---- pages and searches

class LedgerViews : public RigTest {};

// The two rows are chosen so that the nullable columns are seen both ways: size, entry count and
// hash are set on the first and null on the second, while the purge and recovery times are null on
// the first and set on the second.
TEST_F(LedgerViews, APageWritesEachRowWithItsSeventeenKeysAndTheTotal) {
    ASSERT_TRUE(rig_ready());
    RecordRow zip;
    zip.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    zip.label = "Q3 \"report\"";
    zip.source_path = "/in/q3";
    zip.output_path = "/out/q3.zip";
    zip.created_at = minute_text(1);
    zip.zip_size = 1234;
    zip.entry_count = 3;
    zip.sha256 = std::string(64, 'a');
    add(zip);
    RecordRow pdf;
    pdf.id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    pdf.status = "failed";
    pdf.label = "scan.pdf";
    pdf.source_path = "/in/scan.pdf";
    pdf.output_path = "";
    pdf.note = "kept";
    pdf.created_at = minute_text(2);
    pdf.verified = false;
    pdf.encrypted = false;
    pdf.purged_at = minute_text(3);
    pdf.kind = "extracted";
    pdf.format = "pdf";
    // 5 is 4 + 1, so two of the three restriction bits are set. The expected row shows them as
    // no_print and no_modify being true with no_copy false; the zip row, which sets nothing here,
    // has all three false.
    pdf.pdf_restrictions = 5;
    pdf.recovered_at = minute_text(4);
    add(pdf);

    const auto reply = call("ledger_page", page_args());
    EXPECT_TRUE(reply.ok);
    // The whole text is compared because a parsed comparison would miss the order of the keys. The
    // quotes in the first label show the escaping, and the total is a sibling of the rows.
    EXPECT_EQ(reply.text,
              R"({"rows":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","status":"ok","label":"Q3 \"report\"",)"
              R"("source_path":"/in/q3","output_path":"/out/q3.zip","zip_size":1234,"entry_count":3,"note":"",)"
              R"("created_at":"2024-01-01T00:01:00.000000Z","sha256":")" +
                  std::string(64, 'a') +
                  R"(","verified":true,"encrypted":true,"purged_at":null,"kind":"created","format":"zip",)"
                  R"("restrictions":{"no_print":false,"no_copy":false,"no_modify":false},"recovered_at":null},)"
                  R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","status":"failed","label":"scan.pdf",)"
                  R"("source_path":"/in/scan.pdf","output_path":"","zip_size":null,"entry_count":null,"note":"kept",)"
                  R"("created_at":"2024-01-01T00:02:00.000000Z","sha256":null,"verified":false,"encrypted":false,)"
                  R"("purged_at":"2024-01-01T00:03:00.000000Z","kind":"extracted","format":"pdf",)"
                  R"("restrictions":{"no_print":true,"no_copy":false,"no_modify":true},)"
                  R"("recovered_at":"2024-01-01T00:04:00.000000Z"}],"total":2})");

    // The same rows as a search: newest first, no wrapping object.
    const auto search = call("ledger_search", {{"query", ""}});
    EXPECT_TRUE(search.ok);
    EXPECT_EQ(ids_of(search), (std::vector<std::string>{pdf.id, zip.id}));
    EXPECT_EQ(search.text.front(), '[');

    // The filters.
    EXPECT_EQ(ids_of(call("ledger_page", with(page_args(), "encrypted", false)), "rows"),
              std::vector<std::string>{pdf.id});
    EXPECT_EQ(ids_of(call("ledger_page", with(page_args(), "format", "zip")), "rows"),
              std::vector<std::string>{zip.id});
    // A null filter counts as no filter, so both the encrypted and the unencrypted record come
    // back. Reading null as false would give one row.
    EXPECT_EQ(ids_of(call("ledger_page", with(page_args(), "encrypted", nullptr)), "rows").size(), 2u);
    EXPECT_EQ(ids_of(call("ledger_search", {{"query", ""}, {"encrypted", true}})), std::vector<std::string>{zip.id});
}

// 1001 rows are one more than the largest page. A limit that was not clamped would return 1001
// rows and one clamped correctly returns 1000, so the two cannot be confused.
TEST_F(LedgerViews, PagesAreClampedAndAnOffsetPastTheEndGivesNoRowsWithTheFullTotal) {
    ASSERT_TRUE(rig_ready());
    {
        LedgerGuard guard = rig().ledger().ledger.lock();
        // One transaction for all the inserts saves a commit per row. The block around it ends the
        // guard's life before the first command needs the ledger.
        ASSERT_TRUE(guard->exec("BEGIN IMMEDIATE").ok());
        for (int i = 0; i < 1001; ++i) {
            RecordRow r;
            r.label = "bulk " + std::to_string(i);
            r.created_at = minute_text(i);
            ASSERT_TRUE(test::insert_row(guard.conn(), r).ok());
        }
        ASSERT_TRUE(guard->exec("COMMIT").ok());
    }
    struct Case {
        std::uint64_t offset;
        std::uint64_t limit;
        std::size_t rows;
    };
    // Limits are raised to 1 and cut to 1000, so limit 0 gives one row and 5000 gives 1000. Offset
    // 1000 is the index of the last of the 1001 rows, so a limit of 5 finds one there, and 1001
    // finds none. The last two offsets exceed a signed 64-bit integer and must behave like any
    // other offset past the end.
    for (const Case c : {Case{0, 0, 1}, Case{0, 5000, 1000}, Case{1000, 5, 1}, Case{1001, 5, 0}, Case{5000, 5, 0},
                         Case{k2Pow63, 5, 0}, Case{kMax64, 5, 0}}) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.limit));
        const auto reply = call("ledger_page", with(with(page_args(), "offset", c.offset), "limit", c.limit));
        ASSERT_TRUE(reply.ok) << reply.text;
        const json page = json::parse(reply.text);
        EXPECT_EQ(page["rows"].size(), c.rows);
        // The total counts the matching records and not the rows sent, so it stays 1001 for an
        // empty page as well as for a full one.
        EXPECT_EQ(page["total"], 1001);
    }
    // Row i was created at minute i, so in ascending order the offset equals the number in the
    // label.
    EXPECT_EQ(json::parse(call("ledger_page", with(page_args(), "offset", 1000)).text)["rows"][0]["label"],
              "bulk 1000");
    EXPECT_EQ(call("ledger_page", with(page_args(), "offset", 1001)).text, R"({"rows":[],"total":1001})");

    // A search without a limit gives 200 rows, newest first; limits 0 and 5000 are clamped too.
    const json search = json::parse(call("ledger_search", {{"query", "bulk"}}).text);
    // The size is asserted before the elements are read, as the index 199 needs 200 rows. Newest
    // first, they run from 1000 down to 1000 - 199 = 801.
    ASSERT_EQ(search.size(), 200u);
    EXPECT_EQ(search[0]["label"], "bulk 1000");
    EXPECT_EQ(search[199]["label"], "bulk 801");
    EXPECT_EQ(json::parse(call("ledger_search", {{"query", ""}, {"limit", 0}}).text).size(), 1u);
    EXPECT_EQ(json::parse(call("ledger_search", {{"query", ""}, {"limit", 5000}}).text).size(), 1000u);
    // A null limit means the default of 200, not the lower bound of 1 that a zero gets.
    EXPECT_EQ(json::parse(call("ledger_search", {{"query", ""}, {"limit", nullptr}}).text).size(), 200u);
}

// A query of at least six hexadecimal digits is first tried as the beginning of a hash, and if
// some hash matches, labels are not consulted. If none does, or the query has fewer digits or
// other characters, it is an ordinary word search. Six digits therefore can change meaning when a
// record with a fitting hash is added.
TEST_F(LedgerViews, AHashPrefixSelectsByHashElseTheDigitsAreAWord) {
    ASSERT_TRUE(rig_ready());
    RecordRow hashed;
    hashed.label = "holiday photos";
    // 8 + 50 + 6 digits make the 64 of a SHA-256 in hexadecimal. The end is "123456" so that a
    // search matching anywhere in the hash, not just at its start, would wrongly return this
    // record for that query.
    hashed.sha256 = "abcdef12" + std::string(50, '0') + "123456";
    const std::string by_hash = add(hashed);
    RecordRow named;
    named.label = "abcdef12 notes";
    const std::string by_label = add(named);
    RecordRow digits;
    digits.label = "scan 123456";
    const std::string by_word = add(digits);

    struct Case {
        std::string query;
        std::set<std::string> ids;
    };
    // The query "abcde" is also the start of the stored hash, yet it finds the label, because five
    // digits are too few for the hash lookup. In "abcdef12 notes" the space and the second word
    // rule the hash out, so both words are looked for in the text and the hashed record is not
    // found.
    const std::vector<Case> cases = {
        {"abcdef12", {by_hash}},   // a hash begins so: the label holding the same digits is not asked
        {"ABCDEF", {by_hash}},     // either case
        {"  abcdef1 ", {by_hash}}, // trimmed
        {"123456", {by_word}},     // no hash begins so (one ends so): a word
        {"abcde", {by_label}},     // five digits are always a word
        {"abcdef12 notes", {by_label}},
        {"ab", {by_label}}, // a short word as a substring
        {"", {by_hash, by_label, by_word}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Both commands must select the same records. Sets are compared because their orders
        // differ: the page runs from the oldest and the search from the newest.
        const auto ids = ids_of(call("ledger_page", page_args(c.query)), "rows");
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.ids);
        const auto found = ids_of(call("ledger_search", {{"query", c.query}}));
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.ids);
    }
}

TEST_F(LedgerViews, SizesSortWithUnrecordedFirstAndLabelsIgnoreCase) {
    ASSERT_TRUE(rig_ready());
    RecordRow ten;
    ten.label = "c";
    ten.zip_size = 10;
    // The variables hold ids and do not follow the labels: `a` is the record labelled "c", `b` the
    // one labelled "A" and `c` the one labelled "b". The expected lists below are in terms of
    // these ids.
    const std::string a = add(ten);
    RecordRow none;
    none.label = "A";
    const std::string b = add(none);
    RecordRow zero;
    zero.label = "b";
    // A recorded size of zero is not the same as no recorded size. Ascending, the order is none,
    // 0, 10, and descending it is the exact reverse, so the unrecorded size comes last there.
    zero.zip_size = 0;
    const std::string c = add(zero);

    const auto page = [&](const char* sort, bool descending) {
        return ids_of(call("ledger_page", with(with(page_args(), "sort", sort), "descending", descending)), "rows");
    };
    EXPECT_EQ(page("zip_size", false), (std::vector<std::string>{b, c, a}));
    EXPECT_EQ(page("zip_size", true), (std::vector<std::string>{a, c, b}));
    EXPECT_EQ(page("label", false), (std::vector<std::string>{b, c, a}));
    EXPECT_EQ(page("label", true), (std::vector<std::string>{a, c, b}));
}

TEST_F(LedgerViews, TheLockRefusesAndABadArgumentIsRefusedBeforeTheLock) {
    ASSERT_TRUE(rig_ready());
    add(RecordRow{});
    lock_on();
    EXPECT_EQ(call("ledger_page", page_args()).text, kLocked);
    EXPECT_EQ(call("ledger_search", {{"query", ""}}).text, kLocked);

    // Builds the shell's message for a bad argument of ledger_page. The part before the colon is
    // the same in all cases and names the key at fault.
    const auto page_refusal = [&](const char* key, const std::string& why) {
        return "invalid args `" + std::string(key) + "` for command `ledger_page`: " + why;
    };
    // The key is removed and not set to null, since this case is about the text for a required key
    // that is absent.
    json missing = page_args();
    missing.erase("descending");
    const std::vector<Refusal> cases = {
        {"ledger_page", with(page_args(), "sort", "date"),
         page_refusal("sort", "expected one of created_at|label|zip_size")},
        {"ledger_page", with(page_args(), "format", "rar"), page_refusal("format", "expected one of zip|pdf")},
        {"ledger_page", with(page_args(), "offset", -1), page_refusal("offset", "expected a whole number")},
        {"ledger_page", with(page_args(), "offset", 1.5), page_refusal("offset", "expected a whole number")},
        {"ledger_page", with(page_args(), "limit", std::uint64_t{1} << 32),
         page_refusal("limit", "expected a whole number of at most 4294967295")},
        {"ledger_page", with(page_args(), "query", 3), page_refusal("query", "expected a string")},
        {"ledger_page", missing, page_refusal("descending", "command ledger_page missing required key descending")},
        {"ledger_search",
         {{"query", ""}, {"limit", 4294967296}},
         "invalid args `limit` for command `ledger_search`: expected a whole number of at most 4294967295"},
    };
    // The lock is still on here. Getting these texts and not kLocked shows that arguments are
    // checked before the ledger is asked for.
    expect_refusals(cases);
    // The largest limit is a limit.
    ASSERT_TRUE(rig().set_lock(false).ok());
    // 4294967295 is 2^32 - 1, the largest value the argument takes; the refused case above is one
    // more. It passes the argument check and is then cut to the page maximum like any large limit.
    // The lock had to come off first, as it would have refused the call.
    EXPECT_TRUE(call("ledger_page", with(page_args(), "limit", 4294967295u)).ok);
}

// A page's text is written in the buffer the last page sent from this thread left behind: once the
// answer has gone, that buffer holds nothing of it (every byte it has is zero), and the next page
// uses the same storage. An answer larger than what is kept goes back to the allocator.
TEST_F(LedgerViews, TheAnswerBufferIsWipedOnceSentAndServesTheNextPage) {
    ASSERT_TRUE(rig_ready());
    RecordRow row;
    row.label = "a label the kept buffer must not keep";
    add(row);
    struct Sent {
        // Kept as an address to compare with and not to read: once the answer has gone, the bytes
        // behind it are wiped or freed. The text is copied for the same reason.
        const char* storage = nullptr;
        std::string text;
    };
    // The page through the door on this thread, as the main thread runs it.
    const auto page = [&](json args) {
        Sent sent;
        shell::InvokeCall invoke;
        invoke.command = "ledger_page";
        invoke.args = std::move(args);
        invoke.label = "main";
        // The callback writes to a local of this lambda by reference, so it has to run before
        // invoke_dispatch returns. The call is made directly on this thread because the kept
        // buffer belongs to the thread that sent the answer; from another thread the checks below
        // would look at a different buffer.
        invoke.reply = shell::Reply([&](bool ok, const SecretString& payload) {
            EXPECT_TRUE(ok) << payload.view();
            sent = {payload.data(), std::string(payload.view())};
        });
        EXPECT_TRUE(invoke_dispatch(rig().state(), invoke));
        return sent;
    };
    const auto all_zero = [](const SecretString& b) {
        // Looks at the whole capacity and not at the size. A wiped buffer has size zero, so a
        // check up to the size would pass without reading a byte, while remains of the last answer
        // would lie beyond it.
        return std::all_of(b.data(), b.data() + b.capacity(), [](char c) { return c == 0; });
    };
    (void)Answer::wiping_buffer(); // whatever an earlier test left on this thread
    const Sent first = page(page_args());
    const Sent second = page(page_args());
    // Without the label in the first answer the check for zeros would prove nothing about it, so
    // the test stops here if it is missing.
    ASSERT_NE(first.text.find(row.label), std::string::npos);
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(second.storage, first.storage);
    // Taking the buffer moves it out of the thread's keeping. Its address shows that it is the
    // storage both answers used, and a capacity larger than the answer shows that the zeros cover
    // all the bytes the text occupied.
    const SecretString kept = Answer::wiping_buffer();
    EXPECT_EQ(kept.data(), first.storage);
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_GT(kept.capacity(), first.text.size());
    EXPECT_TRUE(all_zero(kept));
    EXPECT_EQ(Answer::wiping_buffer().capacity(), 0u); // taken: none is left

    {
        LedgerGuard guard = rig().ledger().ledger.lock();
        ASSERT_TRUE(guard->exec("BEGIN IMMEDIATE").ok());
        // 400 labels of more than 800 characters make over 320000 bytes of text, which is more
        // than the thread keeps. The limit of 1000 in the next call lets all the rows into one
        // answer; the usual 50 would leave it far smaller.
        for (int i = 0; i < 400; ++i) {
            RecordRow r;
            r.label = std::string(800, 'l') + std::to_string(i);
            ASSERT_TRUE(test::insert_row(guard.conn(), r).ok());
        }
        ASSERT_TRUE(guard->exec("COMMIT").ok());
    }
    const Sent large = page(with(page_args(), "limit", 1000));
    EXPECT_GT(large.text.size(), std::size_t{400} * 800);
    // A capacity of zero means that nothing was kept, neither the large buffer nor a smaller one
    // in its place.
    EXPECT_EQ(Answer::wiping_buffer().capacity(), 0u);
}

TEST_F(LedgerViews, AClosedLedgerAndADatabaseErrorGetTheirErrorRecords) {
    ASSERT_TRUE(rig_ready());
    const std::string id = add(RecordRow{});
    const json id_args = {{"id", id}};
    // The arguments are all valid, because a bad one would be refused before the command looked
    // for the ledger and the error under test would not appear.
    const std::vector<std::pair<std::string, json>> calls = {
        {"ledger_page", page_args()},
        {"ledger_search", {{"query", ""}}},
        {"record_entries", {{"id", id}, {"filter", ""}, {"offset", 0}, {"limit", 1}}},
        {"note_update", {{"id", id}, {"note", "n"}}},
        {"saved_passwords", json::object()},
        {"saved_password_delete", id_args},
        {"saved_passwords_delete_all", json::object()},
    };
    AppState& state = rig().state();
    LedgerSlot kept;
    {
        // The working ledger is moved out and a slot that carries an error takes its place. The
        // lock is held for the exchange and released before the calls, and the original is moved
        // back afterwards because the rest of the test reads from it.
        const std::lock_guard lock(state.ledger_lock);
        kept = std::exchange(state.ledger_slot,
                             LedgerUnavailable{{.code = "KEY_MISSING", .message = "the database key is missing"},
                                               LedgerProblem::key_missing});
    }
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        const auto reply = call(command, args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, R"({"code":"KEY_MISSING","message":"the database key is missing"})");
    }
    {
        const std::lock_guard lock(state.ledger_lock);
        state.ledger_slot = std::move(kept);
    }
    // The note_update among the calls must not have reached the record: its note is still the
    // empty one it was inserted with.
    EXPECT_EQ(rows("SELECT note FROM records WHERE id=?1", 1, id), (std::vector<Row>{{""}}));

    // A stored id that is no UUID fails the whole list; no partial list is answered.
    RecordRow broken;
    broken.id = "not-a-uuid";
    // Saved passwords are drawn from extracted records, so the malformed id has to be on one of
    // those to be read by the list.
    broken.kind = "extracted";
    add(broken);
    const auto list = call("saved_passwords");
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.text,
              R"({"code":"DB_ERROR","message":"database error: stored record id is not a UUID: not-a-uuid"})");
    {
        LedgerGuard guard = rig().ledger().ledger.lock();
        // The drop comes last because it cannot be undone for this rig. The command then fails
        // inside SQLite, whose own message is passed on behind the "database error" prefix.
        ASSERT_TRUE(guard->exec("DROP TABLE record_entries").ok());
    }
    EXPECT_EQ(call("record_entries", {{"id", id}, {"filter", ""}, {"offset", 0}, {"limit", 1}}).text,
              R"({"code":"DB_ERROR","message":"database error: no such table: record_entries"})");
}

// ---- record entries and notes

class RecordEntries : public RigTest {
protected:
    // Returns the raw reply so that a test can compare it whole, including the "source" that says
    // where the list came from. An error reply is reported here with its text and returned all the
    // same.
    std::string entries(const std::string& id, const std::string& filter, std::uint64_t offset = 0,
                        std::uint64_t limit = 50) {
        const auto reply =
            call("record_entries", {{"id", id}, {"filter", filter}, {"offset", offset}, {"limit", limit}});
        EXPECT_TRUE(reply.ok) << reply.text;
        return reply.text;
    }

    // A record of a created archive whose entry list was not stored, its file at `path`.
    std::string archive_record(const std::filesystem::path& path, const std::string& kind = "created") {
        RecordRow r;
        // A created record has its archive at the output path and an extracted one at the source
        // path. The other column gets a path that is not the archive, so a command that read the
        // wrong column would not find the file.
        r.kind = kind;
        (kind == "created" ? r.output_path : r.source_path) = path.string();
        (kind == "created" ? r.source_path : r.output_path) = "/elsewhere";
        return add(r);
    }
};

TEST_F(RecordEntries, TheStoredListMatchesItsFilterAsPlainTextInEitherCase) {
    ASSERT_TRUE(rig_ready());
    const std::string id = add(RecordRow{});
    // The names hold the characters that have a meaning in an SQL LIKE pattern. Used as a pattern,
    // "%" would match all five entries and "_" any entry with at least one character; as plain
    // text each finds one. The backslash is there because it is the usual escape character.
    add_entry(id, 0, "a%b.txt", 5, false);
    add_entry(id, 1, "a_b.txt", 6, false);
    add_entry(id, 2, "abc.txt", 7, false);
    add_entry(id, 3, "ABC", 0, true);
    add_entry(id, 4, "x\\y", 8, false);
    // Another record's entries are not its own.
    const std::string other = add(RecordRow{});
    add_entry(other, 0, "abc-other", 1, false);

    EXPECT_EQ(entries(id, "%"),
              R"({"total":1,"items":[{"path":"a%b.txt","size":5,"is_dir":false}],"source":"ledger"})");
    EXPECT_EQ(entries(id, "_"),
              R"({"total":1,"items":[{"path":"a_b.txt","size":6,"is_dir":false}],"source":"ledger"})");
    EXPECT_EQ(entries(id, "\\"), R"({"total":1,"items":[{"path":"x\\y","size":8,"is_dir":false}],"source":"ledger"})");
    EXPECT_EQ(entries(id, "ABC"), R"({"total":2,"items":[{"path":"abc.txt","size":7,"is_dir":false},)"
                                  R"({"path":"ABC","size":0,"is_dir":true}],"source":"ledger"})");
    EXPECT_EQ(entries(id, "nothing"), R"({"total":0,"items":[],"source":"ledger"})");
    // Pages: limit 0 is one entry; offsets at the end and far beyond give none with the full total.
    EXPECT_EQ(entries(id, "", 1, 0),
              R"({"total":5,"items":[{"path":"a_b.txt","size":6,"is_dir":false}],"source":"ledger"})");
    // The limit is also at its maximum, so a sum of offset and limit would wrap: 5 + (2^64 - 1) is
    // 4 in 64 bits, an end before the start. Unlike the limit of ledger_page, this one takes
    // values above 32 bits.
    for (const std::uint64_t offset : {std::uint64_t{5}, k2Pow63, kMax64}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(entries(id, "", offset, kMax64), R"({"total":5,"items":[],"source":"ledger"})");
    }
    EXPECT_EQ(json::parse(entries(id, "", 0, kMax64))["items"].size(), 5u);
}

TEST_F(RecordEntries, EveryFormOfTheIdFindsTheRecord) {
    ASSERT_TRUE(rig_ready());
    RecordRow r;
    r.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    add(r);
    add_entry(r.id, 0, "only.txt", 1, false);
    const std::string expected =
        R"({"total":1,"items":[{"path":"only.txt","size":1,"is_dir":false}],"source":"ledger"})";
    // Letter case, missing hyphens, braces and the urn:uuid: prefix are all accepted and lead to
    // the one stored form. Comparing the id as given with the stored text would find the first of
    // these and miss the rest.
    for (const std::string form : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                                   "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                                   "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(entries(form, ""), expected);
    }
    // The bad forms are one digit short, a letter beyond f, a brace that is not closed, other text
    // and nothing at all. They are refused as arguments, before a record is looked for.
    for (const std::string bad : {"0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb469fa16570867728950g",
                                  "{0f8fad5b-d9cb-469f-a165-70867728950e", "not an id", ""}) {
        SCOPED_TRACE(bad);
        const auto reply = call("record_entries", {{"id", bad}, {"filter", ""}, {"offset", 0}, {"limit", 1}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, json_string("invalid args `id` for command `record_entries`: expected a UUID"));
    }
    // No record and no stored list: the id in its hyphenated lower-case form.
    const auto none = call("record_entries",
                           {{"id", "1B4E28BA2FA141D2883F0016D3CCA427"}, {"filter", ""}, {"offset", 0}, {"limit", 1}});
    // This id is well formed, so it passes the argument check and the command itself answers that
    // there is no such record. The error is an object with a code, unlike the refusals in the loop
    // above.
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.text, R"({"code":"INVALID_ARGUMENT","message":"invalid argument: no ledger record )"
                         R"(1b4e28ba-2fa1-41d2-883f-0016d3cca427"})");
}

TEST_F(RecordEntries, WithoutAStoredListTheArchiveOfOurWriterIsRead) {
    ASSERT_TRUE(rig_ready());
    const SecretString password("s3cret");
    const auto zip = files_ / "ours.zip";
    test::write_zip(zip, {{.name = "docs/", .content = "", .directory = true},
                          {.name = "docs/Read Me.txt", .content = "hello", .password = &password},
                          {.name = "b.txt", .content = "0123456789", .password = &password}});
    // No entry list is stored for this record, so the command opens the file and reports the
    // source as "archive". The directory loses its trailing slash and has a null size; the stored
    // list in the earlier test gave a directory its recorded 0.
    const std::string id = archive_record(zip);
    // Encrypted entries are listed without their password.
    EXPECT_EQ(entries(id, ""), R"({"total":3,"items":[{"path":"docs","size":null,"is_dir":true},)"
                               R"({"path":"docs/Read Me.txt","size":5,"is_dir":false},)"
                               R"({"path":"b.txt","size":10,"is_dir":false}],"source":"archive"})");
    EXPECT_EQ(entries(id, "READ ME", 0, 0),
              R"({"total":1,"items":[{"path":"docs/Read Me.txt","size":5,"is_dir":false}],"source":"archive"})");
    // The filter matches "docs" and "docs/Read Me.txt" in either case. The offset counts matches
    // and not entries of the archive, so offset 1 is the second match, and the total of 2 is taken
    // before paging.
    EXPECT_EQ(entries(id, "DOCS", 1, 1),
              R"({"total":2,"items":[{"path":"docs/Read Me.txt","size":5,"is_dir":false}],"source":"archive"})");
    for (const std::uint64_t offset : {std::uint64_t{3}, k2Pow63, kMax64}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(entries(id, "", offset, kMax64), R"({"total":3,"items":[],"source":"archive"})");
    }
}

TEST_F(RecordEntries, An7zzArchiveOfAnExtractedRecordIsReadFromItsSource) {
    ASSERT_TRUE(rig_ready());
    std::filesystem::create_directories(files_ / "in" / "docs");
    std::ofstream(files_ / "in" / "docs" / "a.txt") << "alpha";
    std::ofstream(files_ / "in" / "top.txt") << "top level";
    const auto zip = files_ / "peer.zip";
    // The shell changes into the folder first so that the names in the archive are relative to it.
    // The contents are encrypted with a password that is not given to the command, which must list
    // the entries without it. The test needs 7zz on the path; if it is absent, the exit status is
    // not zero and the assertion below stops the test.
    const std::string cmd = "cd '" + (files_ / "in").string() + "' && 7zz a -tzip -mem=AES256 -pp33r '" + zip.string() +
                            "' docs top.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string id = archive_record(zip, "extracted");
    const json page = json::parse(entries(id, ""));
    EXPECT_EQ(page["source"], "archive");
    EXPECT_EQ(page["total"], 3);
    // The order of entries is the choice of 7zz, so they are looked up by path. The sizes are
    // those of the written texts: "alpha" is 5 bytes and "top level" is 9.
    std::map<std::string, json> by_path;
    for (const auto& item : page["items"])
        by_path[item["path"].get<std::string>()] = item;
    EXPECT_EQ(by_path["docs"], (json{{"path", "docs"}, {"size", nullptr}, {"is_dir", true}}));
    EXPECT_EQ(by_path["docs/a.txt"], (json{{"path", "docs/a.txt"}, {"size", 5}, {"is_dir", false}}));
    EXPECT_EQ(by_path["top.txt"], (json{{"path", "top.txt"}, {"size", 9}, {"is_dir", false}}));
}

TEST_F(RecordEntries, LegacyNamesAreCodePage437AndOnlyTrailingSlashesGo) {
    ASSERT_TRUE(rig_ready());
    const auto zip = files_ / "legacy.zip";
    {
        // Byte 9A is U with diaeresis in code page 437 and comes out as the UTF-8 pair C3 9C. The
        // literal is split after it because the "be" of "ber" are hexadecimal digits and would be
        // read into the escape. The name with C3 A9 is already valid UTF-8 and is passed through,
        // not decoded a second time.
        const test::RawZip raw = test::raw_zip({{.name = "docs/"},
                                                {.name = "\x9A"
                                                         "ber.txt",
                                                 .data = "abc"},
                                                {.name = "caf\xC3\xA9.txt", .data = "x"},
                                                {.name = "a//b//", .data = ""},
                                                {.name = "win\\dir\\"},
                                                {.name = "bad-local.txt", .data = "y", .bad_local_signature = true},
                                                {.name = "..\\up/.txt", .data = "zz"}});
        std::ofstream(zip, std::ios::binary) << raw.bytes;
    }
    // Of the seven entries six are listed. "a//b//" loses both slashes at its end but keeps the
    // double one inside. A trailing backslash marks a directory too, as the null size shows, yet
    // it stays in the name. The last entry, with its leading dots, is shown unchanged.
    const std::string id = archive_record(zip);
    // An entry whose local header does not read is neither counted nor listed; names are shown
    // as stored, not made safe.
    EXPECT_EQ(
        entries(id, ""),
        std::string(R"({"total":6,"items":[{"path":"docs","size":null,"is_dir":true},{"path":")") +
            "\xC3\x9C"
            "ber.txt" +
            R"(","size":3,"is_dir":false},{"path":"caf)"
            "\xC3\xA9"
            R"(.txt","size":1,)"
            R"("is_dir":false},{"path":"a//b","size":null,"is_dir":true},{"path":"win\\dir\\","size":null,"is_dir":true},)"
            R"({"path":"..\\up/.txt","size":2,"is_dir":false}],"source":"archive"})");
}

TEST_F(RecordEntries, AMovedDamagedOrSpecialFileGivesNone) {
    ASSERT_TRUE(rig_ready());
    // A file that cannot be read as an archive is no error: the reply is a success with an empty
    // list, and the source "none" sets it apart from an archive in which the filter found nothing.
    const std::string none = R"({"total":0,"items":[],"source":"none"})";
    EXPECT_EQ(entries(archive_record(files_ / "moved-away.zip"), ""), none);
    std::ofstream(files_ / "not.zip") << "PK but not an archive";
    EXPECT_EQ(entries(archive_record(files_ / "not.zip"), ""), none);
    EXPECT_EQ(entries(archive_record(files_.path()), ""), none);
    // A FIFO would block the open until someone writes to it.
    const auto fifo = files_ / "fifo.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(entries(archive_record(fifo), ""), none);
    // A PDF record without a stored list.
    RecordRow pdf;
    pdf.format = "pdf";
    pdf.output_path = (files_ / "missing.pdf").string();
    EXPECT_EQ(entries(add(pdf), ""), none);
}

TEST_F(RecordEntries, ANoteIsStoredAsGivenAndFoundByThePage) {
    ASSERT_TRUE(rig_ready());
    RecordRow r;
    r.label = "plain";
    const std::string id = add(r);
    const auto reply = call("note_update", {{"id", id}, {"note", "  kumquat harvest  "}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "null");
    const auto stored = rows("SELECT note, updated_at FROM records WHERE id=?1", 2, id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], "  kumquat harvest  ");
    // A fresh row has its update time equal to its creation time, so a different value shows that
    // the note's change was dated.
    EXPECT_NE(stored[0][1], r.created_at);
    EXPECT_EQ(ids_of(call("ledger_page", page_args("kumquat")), "rows"), std::vector<std::string>{id});
    // The two words are in different fields, "harvest" in the note and "plain" in the label. A
    // record matches when both are found somewhere in it, and they need not be side by side.
    EXPECT_EQ(ids_of(call("ledger_page", page_args("harvest plain")), "rows"), std::vector<std::string>{id});

    // Cleared, by another form of the id.
    std::string upper = id;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(call("note_update", {{"id", upper}, {"note", ""}}).ok);
    EXPECT_EQ(rows("SELECT note FROM records WHERE id=?1", 1, id)[0][0], "");
    // The search has to follow the cleared note: the old word must no longer find the record.
    EXPECT_EQ(ids_of(call("ledger_page", page_args("kumquat")), "rows"), std::vector<std::string>{});
}

TEST_F(RecordEntries, AnUnknownIdOrTheLockChangesNoNote) {
    ASSERT_TRUE(rig_ready());
    RecordRow r;
    r.note = "before";
    const std::string id = add(r);
    const std::string unknown = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    // An unknown record is a DB_ERROR here, while record_entries answers the same case with
    // INVALID_ARGUMENT. A page that tells the two apart by code has to know both.
    const auto reply = call("note_update", {{"id", unknown}, {"note", "after"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, R"({"code":"DB_ERROR","message":"database error: record )" + unknown + R"( not found"})");
    EXPECT_EQ(rows("SELECT count(*) FROM records WHERE note='after'", 1), (std::vector<Row>{{"0"}}));

    lock_on();
    EXPECT_EQ(call("note_update", {{"id", id}, {"note", "after"}}).text, kLocked);
    EXPECT_EQ(call("record_entries", {{"id", id}, {"filter", ""}, {"offset", 0}, {"limit", 1}}).text, kLocked);
    // Read around the lock. The update time still equals the creation time, so the refused call
    // did not touch the row even to date it.
    EXPECT_EQ(rows("SELECT note, updated_at FROM records WHERE id=?1", 2, id),
              (std::vector<Row>{{"before", r.created_at}}));
    // The argument check comes first.
    EXPECT_EQ(
        call("note_update", {{"id", id}}).text,
        json_string("invalid args `note` for command `note_update`: command note_update missing required key note"));
}

// ---- saved passwords and their deletion

class SavedPasswords : public RigTest {
protected:
    // The minute sets both the label and the creation time, so "file 3" in a reply names the
    // record made with minute 3. Further arguments exist for the fields that a group adds up or
    // compares.
    std::string extracted(const std::string& password, int minute, std::string status = "ok",
                          std::optional<std::string> last_used = {}, std::int64_t uses = 0) {
        RecordRow r;
        r.kind = "extracted";
        r.label = "file " + std::to_string(minute);
        r.password = password;
        r.status = std::move(status);
        r.created_at = minute_text(minute);
        r.last_used_at = std::move(last_used);
        r.use_count = uses;
        return add(r);
    }
    std::string created(const std::string& password) {
        RecordRow r;
        r.password = password;
        return add(r);
    }
    // The condition is pasted into the statement as it stands, so quotes in it would have to be
    // doubled by the caller. The tests pass literals and ids.
    std::int64_t count(const std::string& where) {
        return std::stoll(rows("SELECT count(*) FROM records WHERE " + where, 1)[0][0]);
    }
    // Sorted by id, so two results are equal exactly when the same records remain, whatever order
    // the table gives them in.
    std::string remaining_ids() {
        std::string out;
        for (const auto& row : rows("SELECT id FROM records ORDER BY id", 1))
            out += row[0] + " ";
        return out;
    }
};

TEST_F(SavedPasswords, OneRowPerExactPasswordFromItsNewestRecord) {
    ASSERT_TRUE(rig_ready());
    EXPECT_EQ(call("saved_passwords").text, "[]");
    // With the record of minute 3 this forms one group. The id, label and creation time come from
    // the newer record, the last use from whichever has one (minute 10, from the older), and the
    // uses are added: 2 + 1 = 3. Taking all fields from the newest record would lose the date of
    // the last use.
    extracted("Alpha", 1, "ok", minute_text(10), 2);
    const std::string newest_alpha = extracted("Alpha", 3, "ok", std::nullopt, 1);
    // Passwords are compared exactly, so a lower-case first letter makes a group of its own.
    const std::string lower_alpha = extracted("alpha", 2);
    extracted("", 20);                // a PDF kept with its owner password alone
    extracted("Alpha", 30, "failed"); // not ok: neither counted nor dated
    // Gamma has no record with the status ok, so it gets no row at all. Delta is missing from the
    // list for another reason: its record is a created one.
    extracted("Gamma", 31, "pending");
    extracted("Gamma", 32, "interrupted");
    created("Alpha");
    created("Delta");

    const auto reply = call("saved_passwords");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, R"([{"id":")" + newest_alpha + R"(","label":"file 3","archives":2,"created_at":")" +
                              minute_text(3) + R"(","last_used_at":")" + minute_text(10) +
                              R"(","use_count":3},{"id":")" + lower_alpha + R"(","label":"file 2","archives":1,)" +
                              R"("created_at":")" + minute_text(2) + R"(","last_used_at":null,"use_count":0}])");
    // The list identifies a group by a record id and must not carry the password itself.
    EXPECT_EQ(reply.text.find("Alpha"), std::string::npos);

    lock_on();
    EXPECT_EQ(call("saved_passwords").text, kLocked);
}

TEST_F(SavedPasswords, DeletingAGroupTakesItsRecordsOfEveryStatusAndNoCreatedOnes) {
    ASSERT_TRUE(rig_ready());
    const std::string first = extracted("Alpha", 1);
    extracted("Alpha", 2);
    extracted("Alpha", 3, "failed");
    const std::string lower = extracted("alpha", 4);
    const std::string made = created("Alpha");

    const auto reply = call("saved_password_delete", {{"id", first}});
    EXPECT_TRUE(reply.ok);
    // The reply is the number of records removed. It counts the failed record as well, although
    // the list of saved passwords leaves that one out when it counts archives.
    EXPECT_EQ(reply.text, "3");
    // The one left with this password is the created record, which the deletion must spare even
    // though its password is the same.
    EXPECT_EQ(count("password='Alpha'"), 1);
    EXPECT_EQ(count("id='" + made + "'"), 1);
    EXPECT_EQ(count("id='" + lower + "'"), 1);
    EXPECT_EQ(call("saved_passwords").text.find(first), std::string::npos);

    // A created record's id, and an id no record has, delete nothing.
    const std::string before = remaining_ids();
    // Both calls succeed with a count of zero instead of failing, and the list of ids taken before
    // shows that no other record went in their place.
    EXPECT_EQ(call("saved_password_delete", {{"id", made}}).text, "0");
    EXPECT_EQ(call("saved_password_delete", {{"id", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"}}).text, "0");
    EXPECT_EQ(remaining_ids(), before);
}

TEST_F(SavedPasswords, AnEmptyPasswordGroupsNothing) {
    ASSERT_TRUE(rig_ready());
    const std::string one = extracted("", 1);
    const std::string two = extracted("", 2);
    extracted("", 3, "failed");
    // An empty password says nothing about which archives belong together, so the deletion takes
    // the named record alone. Grouped like the others, the three would all have gone and the reply
    // would be 3.
    EXPECT_EQ(call("saved_password_delete", {{"id", one}}).text, "1");
    EXPECT_EQ(count("id='" + one + "'"), 0);
    EXPECT_EQ(count("password=''"), 2);
    EXPECT_EQ(count("id='" + two + "'"), 1);
}

TEST_F(SavedPasswords, DeleteAllKeepsTheCreatedRecordsAfterASnapshotThatHoldsTheRest) {
    ASSERT_TRUE(rig_ready());
    extracted("Alpha", 1);
    extracted("", 2);
    extracted("Beta", 3, "interrupted");
    created("Alpha");
    created("Gamma");

    const auto reply = call("saved_passwords_delete_all");
    EXPECT_TRUE(reply.ok);
    // Three is the Alpha record, the one with an empty password and the interrupted one: deleting
    // all looks at the kind of a record and not at its status or password.
    EXPECT_EQ(reply.text, "3");
    EXPECT_EQ(count("kind='extracted'"), 0);
    EXPECT_EQ(rows("SELECT password FROM records ORDER BY password", 1), (std::vector<Row>{{"Alpha"}, {"Gamma"}}));
    EXPECT_EQ(call("saved_passwords_delete_all").text, "0");

    // The snapshot taken before the first delete still holds the three records.
    const auto folder = rig().state().data_dir_path / "purge-snapshots";
    std::vector<std::filesystem::path> snapshots;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        snapshots.push_back(entry.path());
    // Two snapshots, because the second call wrote one as well although it had nothing left to
    // delete.
    ASSERT_EQ(snapshots.size(), 2u);
    std::sort(snapshots.begin(), snapshots.end());
    auto key = rig().ledger().store->get(kDbKeyEntry);
    // The lookup can fail, or succeed and find no entry, so both are checked before the key is
    // read through two dereferences. The snapshots are encrypted with the ledger's own key, and
    // opening them with it shows that they can be restored from.
    ASSERT_TRUE(key.ok() && *key);
    std::vector<std::int64_t> counted;
    for (const auto& snapshot : snapshots) {
        auto conn = ledger_open_connection(snapshot, **key);
        ASSERT_TRUE(conn.ok()) << conn.error().message();
        counted.push_back(
            std::stoll(test::query_rows(*conn, "SELECT count(*) FROM records WHERE kind='extracted'", 1)[0][0]));
    }
    // The counts are sorted so that the check does not depend on which file name comes first. The
    // 3 is from before the first deletion and the 0 from before the second.
    std::sort(counted.begin(), counted.end());
    EXPECT_EQ(counted, (std::vector<std::int64_t>{0, 3}));
}

TEST_F(SavedPasswords, AFailedSnapshotOrTheLockDeletesNothing) {
    ASSERT_TRUE(rig_ready());
    const std::string id = extracted("Alpha", 1);
    extracted("Beta", 2);
    // The backup folder lies under a file, so no snapshot can be written there.
    std::ofstream(files_ / "plain-file") << "x";
    LedgerContext& ledger = rig().ledger();
    // The settings are read and saved through the ledger's own cache, so the commands that follow
    // see the changed folder. The other settings are kept as loaded.
    Settings settings = settings_load_cached(ledger.data_dir, ledger.ledger.settings_cache());
    settings.backup.auto_dir = files_ / "plain-file" / "backups";
    ASSERT_TRUE(settings_save(ledger.data_dir, ledger.ledger.settings_cache(), settings).ok());

    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"saved_password_delete", {{"id", id}}}, {"saved_passwords_delete_all", json::object()}}) {
        SCOPED_TRACE(command);
        const auto reply = call(command, args);
        EXPECT_FALSE(reply.ok);
        // The exact text depends on how the file system reports the failure, so the test asks for
        // an error record with a code and no more. What matters is the next check: a snapshot that
        // fails must stop the deletion before any record goes.
        EXPECT_NE(reply.text.find("\"code\""), std::string::npos) << reply.text;
        EXPECT_EQ(count("kind='extracted'"), 2);
    }

    lock_on();
    EXPECT_EQ(call("saved_password_delete", {{"id", id}}).text, kLocked);
    EXPECT_EQ(call("saved_passwords_delete_all").text, kLocked);
    EXPECT_EQ(count("kind='extracted'"), 2);
}

// ---- strength

class StrengthCommands : public RigTest {};

TEST_F(StrengthCommands, RatingsAreTheEstimatesAsExactTexts) {
    ASSERT_TRUE(rig_ready());
    struct Case {
        std::string command;
        json args;
        std::string text;
    };
    // The estimate for no password at all: zero bits and an instant result. In all the cases
    // gpu100 has a log10 that is 2 lower than gpu1, as a hundred times the speed takes a hundredth
    // of the time.
    const std::string instant =
        R"({"bits":0,"gpu1":{"log10_seconds":-7.477121254719663,"unit":"instant","amount":0},)"
        R"("gpu100":{"log10_seconds":-9.477121254719663,"unit":"instant","amount":0},"weak":true})";
    const auto policy = [](std::uint64_t length, bool symbols, bool exclude) {
        return json{{"length", length}, {"symbols", symbols}, {"excludeLookalikes", exclude}};
    };
    // Bits are the length times log2 of the characters to choose from: 46.46 / 8 is 5.807, or 56
    // characters, and 73.55 / 12 is 6.129, or 70. Amounts are rounded from the seconds: 10^6.207
    // is about 1.61 million seconds or 18.7 days, given as 19, and a hundredth of it is 4.5 hours,
    // given as 4. For "many_years" and "impossible" the amount is 0 and the unit says it all.
    const std::vector<Case> cases = {
        {"strength_for_policy", policy(0, true, false), instant},
        {"strength_for_policy", policy(0, false, true), instant},
        {"strength_for_password", {{"password", ""}}, instant},
        {"strength_for_policy", policy(8, false, true),
         R"({"bits":46.45883937646083,"gpu1":{"log10_seconds":6.207352965665958,"unit":"days","amount":19},)"
         R"("gpu100":{"log10_seconds":4.207352965665958,"unit":"hours","amount":4},"weak":true})"},
        {"strength_for_policy", policy(10, false, true),
         R"({"bits":58.07354922057604,"gpu1":{"log10_seconds":9.70372901967836,"unit":"years","amount":160},)"
         R"("gpu100":{"log10_seconds":7.703729019678359,"unit":"years","amount":2},"weak":false})"},
        {"strength_for_policy", policy(20, false, true),
         R"({"bits":116.14709844115208,"gpu1":{"log10_seconds":27.185609289740363,"unit":"impossible","amount":0},)"
         R"("gpu100":{"log10_seconds":25.185609289740363,"unit":"impossible","amount":0},"weak":false})"},
        {"strength_for_policy", policy(12, true, false),
         R"({"bits":73.55139620333959,"gpu1":{"log10_seconds":14.363025229787436,"unit":"many_years","amount":0},)"
         R"("gpu100":{"log10_seconds":12.363025229787436,"unit":"many_years","amount":0},"weak":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto reply = call(c.command, c.args);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.text, c.text);
    }
}

TEST_F(StrengthCommands, NoLengthLimitAppliesAndTypedPasswordsAreRated) {
    ASSERT_TRUE(rig_ready());
    // 9 characters are weak, 10 are not; lengths beyond the generator's 64 are rated all the same.
    const auto weak = [&](std::uint64_t length) {
        const auto reply =
            call("strength_for_policy", {{"length", length}, {"symbols", false}, {"excludeLookalikes", true}});
        return json::parse(reply.text)["weak"].get<bool>();
    };
    // At about 5.807 bits a character, 9 characters give 52.3 bits and 10 give 58.1, so the limit
    // for a weak password lies between the two.
    EXPECT_TRUE(weak(9));
    EXPECT_FALSE(weak(10));
    const json huge = json::parse(
        call("strength_for_policy", {{"length", 1000}, {"symbols", true}, {"excludeLookalikes", true}}).text);
    // With symbols and without lookalikes there are 64 characters, exactly 6 bits each, so 1000 of
    // them give 6000 with no rounding and the doubles can be compared for equality.
    EXPECT_EQ(huge["bits"], 6000.0);
    EXPECT_EQ(huge["gpu100"]["unit"], "impossible");

    const json typed = json::parse(call("strength_for_password", {{"password", "password"}}).text);
    EXPECT_TRUE(typed["weak"].get<bool>());
    // For typed passwords the test sets bounds and not exact texts: a common word is weak, a long
    // random one is not, and this one is merely above 10 bits.
    EXPECT_GT(json::parse(call("strength_for_password", {{"password", "Tr0ub4dor&3"}}).text)["bits"].get<double>(), 10);
    const json strong = json::parse(call("strength_for_password", {{"password", "v9#Lq2!xTz@8rWm4&Kp7"}}).text);
    EXPECT_FALSE(strong["weak"].get<bool>());

    const std::vector<Refusal> cases = {
        {"strength_for_policy",
         {{"length", -1}, {"symbols", false}, {"excludeLookalikes", true}},
         "invalid args `length` for command `strength_for_policy`: expected a whole number"},
        {"strength_for_policy",
         {{"length", 8.5}, {"symbols", false}, {"excludeLookalikes", true}},
         "invalid args `length` for command `strength_for_policy`: expected a whole number"},
        {"strength_for_policy",
         {{"length", 8}, {"symbols", false}},
         "invalid args `excludeLookalikes` for command `strength_for_policy`: command strength_for_policy missing "
         "required key excludeLookalikes"},
        {"strength_for_password",
         {{"password", 7}},
         "invalid args `password` for command `strength_for_password`: expected a string"},
    };
    expect_refusals(cases);
}

// ---- the window

// The ledger paged from the test page of a real window, after a compress job recorded an archive.
TEST_F(LedgerViews, TheDriverPagePagesTheLedgerOfARealWindow) {
    // This test does not call rig() and so starts none: the window runs with a ledger of its own,
    // which is reached by invoking commands in the application.
    ASSERT_TRUE(test::DesktopSession::shared().ready()) << test::DesktopSession::shared().error();
    std::filesystem::create_directories(files_ / "in" / "docs");
    std::ofstream(files_ / "in" / "docs" / "a.txt") << "alpha";
    std::filesystem::create_directories(files_ / "out");
    test::DesktopApp app({.scenario = "driver"});
    ASSERT_TRUE(app.wait_report("driver-ready").is_object()) << app.output();

    // Starting the job returns its id while the work goes on. The record exists once the job is
    // done, so the page must not be asked for until the event below has been seen.
    const json job = app.value("test_compress_start",
                               {{"paths", {(files_ / "in").string()}}, {"outDir", (files_ / "out").string()}});
    ASSERT_TRUE(job.is_string()) << app.output();
    const auto events = app.wait_events([&](const std::vector<json>& seen) {
        return std::any_of(seen.begin(), seen.end(), [&](const json& e) {
            // The id is compared so that the end of another job does not count. A payload without
            // a job_id yields an empty string and does not match.
            return e["event"] == "job://done" && e["payload"].value("job_id", "") == job.get<std::string>();
        });
    });
    ASSERT_FALSE(events.empty()) << app.output();

    const json page = app.invoke(
        "ledger_page",
        {{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 10}, {"format", "zip"}},
        {.via = "page"});
    ASSERT_TRUE(page.is_object()) << app.output();
    ASSERT_EQ(page["ok"], true) << page.dump();
    const json& value = page["value"];
    EXPECT_EQ(value["total"], 1);
    ASSERT_EQ(value["rows"].size(), 1u);
    const json& row = value["rows"][0];
    EXPECT_EQ(row["status"], "ok");
    EXPECT_EQ(row["kind"], "created");
    EXPECT_EQ(row["label"], "in.zip");
    EXPECT_EQ(row["entry_count"], 3); // in/, in/docs/ and the file
    EXPECT_EQ(row["sha256"].get<std::string>().size(), 64u);

    // The task row answers the page too: the entry list the job stored.
    const json listed = app.invoke(
        "record_entries", {{"id", row["id"]}, {"filter", "A.TXT"}, {"offset", 0}, {"limit", 5}}, {.via = "page"});
    ASSERT_TRUE(listed.is_object()) << app.output();
    // The job stored its entry list, so the answer comes from the ledger and not from opening the
    // archive. The filter differs from the file name in case and still finds one entry.
    EXPECT_EQ(listed["value"]["source"], "ledger");
    EXPECT_EQ(listed["value"]["total"], 1);

    // A refused argument reaches the page as the shell's text.
    const json refused =
        app.invoke("ledger_page", {{"query", ""}, {"sort", "date"}, {"descending", true}, {"offset", 0}, {"limit", 10}},
                   {.via = "page"});
    EXPECT_EQ(refused["error"],
              "invalid args `sort` for command `ledger_page`: expected one of created_at|label|zip_size");
}

} // namespace
} // namespace kesra::app
