// Record pages and searches on a real ledger: hash prefixes, full-text and short terms, filters and
// sorting as one table of cases; hostile search texts that must match literally and never fail;
// paging at the edges; rows that do not convert; lookups by id and the reveal path of extracted
// records; and the indexes and search table behind the query, held to the plain statements of a
// record query over many records, awkward texts and every kind of write, with their query plans,
// and over the kept search rows searched in parts and for every ASCII byte.
#include "kesra/ledger_query.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kesra/ledger_passwords.hpp"
#include "ledger/record_search.hpp"
#include "support/ledger_rows.hpp"
#include "util/text_trim.hpp"

using namespace kesra;
using kesra::test::minute_text;
using kesra::test::RecordRow;

namespace {

std::string hash_of(std::string_view start) {
    std::string h(start);
    h.resize(64, '0');
    return h;
}

RecordQuery query_of(std::string text) {
    RecordQuery q;
    q.query = std::move(text);
    q.limit = 100;
    q.descending = true;
    return q;
}

class LedgerQueryTest : public kesra::test::LedgerRowsTest {
protected:
    RecordRow row(std::string label, int minute) {
        RecordRow r;
        r.label = std::move(label);
        r.source_path = "/in/" + std::to_string(minute);
        r.created_at = minute_text(minute);
        return r;
    }

    Result<RecordPage> run(const RecordQuery& q) {
        LedgerGuard guard = ledger().lock();
        return ledger_query_records(guard.conn(), q);
    }

    std::vector<std::string> labels(const RecordPage& page) {
        std::vector<std::string> out;
        for (const auto& r : page.rows)
            out.push_back(r.label);
        return out;
    }
};

// ---- search, filters and sort

class LedgerSearchTest : public LedgerQueryTest {
protected:
    void SetUp() override {
        LedgerQueryTest::SetUp();
        RecordRow r1 = row("quarterly report", 1);
        r1.note = "xAbx";
        r1.sha256 = hash_of("abcdef01");
        r1.zip_size = 500;
        RecordRow r2 = row("tax return", 2);
        r2.note = "ref 123456";
        r2.sha256 = hash_of("abcdef99");
        r2.format = "pdf";
        RecordRow r3 = row("report card ab", 3);
        r3.sha256 = hash_of("fedcba");
        r3.encrypted = false;
        r3.zip_size = 100;
        RecordRow r4 = row("a_b holiday", 4);
        r4.note = "trip";
        r4.sha256 = hash_of("123456");
        r4.zip_size = 500;
        RecordRow r5 = row("Zebra", 5);
        r5.note = "deadbe report";
        RecordRow r6 = row("aXb", 6);
        RecordRow r7 = row("日本語のメモ", 7);
        for (const RecordRow* r : {&r1, &r2, &r3, &r4, &r5, &r6, &r7})
            add(*r);
    }
};

// A hash kept as a tool wrote it, in capitals (a recovered journal keeps it so), is found by its
// prefix in either case, as LIKE would find it.
TEST_F(LedgerQueryTest, AHashKeptInCapitalsIsFoundByItsPrefix) {
    RecordRow r = row("recovered", 1);
    std::string upper = hash_of("c0ffee");
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r.sha256 = upper;
    add(r);
    add(row("other", 2));
    for (const char* prefix : {"c0ffee", "C0FFEE", "C0ffEE"}) {
        SCOPED_TRACE(prefix);
        auto page = run(query_of(prefix));
        ASSERT_TRUE(page.ok()) << page.error().message();
        EXPECT_EQ(labels(*page), std::vector<std::string>{"recovered"});
    }
}

struct SearchCase {
    const char* name;
    RecordQuery query;
    std::vector<std::string> labels; // in page order; total is their number
};

RecordQuery with(RecordQuery q, void (*change)(RecordQuery&)) {
    change(q);
    return q;
}

TEST_F(LedgerSearchTest, FindsSortsAndFiltersAsEachCaseSays) {
    const std::vector<std::string> newest_first = {"日本語のメモ",   "aXb",        "Zebra",           "a_b holiday",
                                                   "report card ab", "tax return", "quarterly report"};
    const std::vector<SearchCase> cases = {
        {"empty query: every record, newest first", query_of(""), newest_first},
        {"white space only, ideographic space too", query_of(" \t\u3000 "), newest_first},
        {"two letters: LIKE over label, note and path, ASCII case ignored",
         query_of("ab"),
         {"report card ab", "quarterly report"}},
        {"an underscore is literal", query_of("a_"), {"a_b holiday"}},
        {"a short and a full-text term both required", query_of("ab report"), {"report card ab", "quarterly report"}},
        {"full-text ignores case, label and note", query_of("REPORT"), {"Zebra", "report card ab", "quarterly report"}},
        {"full-text terms inside words", query_of("port arte"), {"quarterly report"}},
        {"two characters of three bytes each are a short term", query_of("日本"), {"日本語のメモ"}},
        {"three such characters go through the index", query_of("本語の"), {"日本語のメモ"}},
        {"six hex digits: the records whose hash begins so", query_of("abcdef"), {"tax return", "quarterly report"}},
        {"a prefix ending in 9", query_of("abcdef9"), {"tax return"}},
        {"hash prefix in capitals, with white space", query_of(" ABCDEF01\n"), {"quarterly report"}},
        {"six hex digits no hash begins with: a word", query_of("deadbe"), {"Zebra"}},
        {"five hex digits: a word", query_of("abcde"), {}},
        {"six characters, one not hex: a word", query_of("abcdeg"), {}},
        {"hash prefix within the format filter",
         with(query_of("abcdef"), [](RecordQuery& q) { q.format = RecordFormat::pdf; }),
         {"tax return"}},
        {"hash prefix of records the filter excludes: empty, not a word search",
         with(query_of("123456"), [](RecordQuery& q) { q.format = RecordFormat::pdf; }),
         {}},
        {"the same text without the filter finds the hash", query_of("123456"), {"a_b holiday"}},
        {"not encrypted", with(query_of(""), [](RecordQuery& q) { q.encrypted = false; }), {"report card ab"}},
        {"encrypted and a word",
         with(query_of("report"), [](RecordQuery& q) { q.encrypted = true; }),
         {"Zebra", "quarterly report"}},
        {"format pdf", with(query_of(""), [](RecordQuery& q) { q.format = RecordFormat::pdf; }), {"tax return"}},
        {"oldest first",
         with(query_of(""), [](RecordQuery& q) { q.descending = false; }),
         {"quarterly report", "tax return", "report card ab", "a_b holiday", "Zebra", "aXb", "日本語のメモ"}},
        {"by label ascending, letter case ignored",
         with(query_of(""),
              [](RecordQuery& q) {
                  q.sort = RecordSort::label;
                  q.descending = false;
              }),
         {"a_b holiday", "aXb", "quarterly report", "report card ab", "tax return", "Zebra", "日本語のメモ"}},
        {"by size ascending: no size first, ties in insertion order",
         with(query_of(""),
              [](RecordQuery& q) {
                  q.sort = RecordSort::zip_size;
                  q.descending = false;
              }),
         {"tax return", "Zebra", "aXb", "日本語のメモ", "report card ab", "quarterly report", "a_b holiday"}},
        {"by size descending: the same order reversed",
         with(query_of(""), [](RecordQuery& q) { q.sort = RecordSort::zip_size; }),
         {"a_b holiday", "quarterly report", "report card ab", "日本語のメモ", "aXb", "Zebra", "tax return"}},
    };
    for (const SearchCase& c : cases) {
        auto page = run(c.query);
        ASSERT_TRUE(page.ok()) << c.name << ": " << page.error().message();
        EXPECT_EQ(labels(*page), c.labels) << c.name;
        EXPECT_EQ(page->total, c.labels.size()) << c.name;
    }
}

// ---- hostile search texts

TEST_F(LedgerQueryTest, SearchSyntaxInTheQueryIsMatchedLiterallyAndNeverFails) {
    const std::vector<std::string> stored = {
        "say \"hello\" there",       "star* wars",  "-minus sign", "NEAR(alpha beta)", "label:colon", "(paren) group",
        "'; DROP TABLE records; --", "100% _done_", "back\\slash", "AND OR NOT",
    };
    int minute = 0;
    for (const auto& label : stored)
        add(row(label, ++minute));
    RecordRow plain = row("alpha beta gamma", ++minute);
    plain.source_path = "/home/alpha";
    add(plain);

    struct Hostile {
        std::string query;
        std::vector<std::string> labels; // newest first
    };
    const std::vector<Hostile> cases = {
        {"\"hello\"", {"say \"hello\" there"}},
        {"\"", {"say \"hello\" there"}},
        {"\"\"\"\"", {}},
        {"\"hello", {"say \"hello\" there"}},
        {"star*", {"star* wars"}},
        {"*", {"star* wars"}},
        {"***", {}},
        {"-minus", {"-minus sign"}},
        {"--", {"'; DROP TABLE records; --"}},
        {"NEAR(alpha", {"NEAR(alpha beta)"}},
        {"NEAR(alpha beta)", {"NEAR(alpha beta)"}},
        {"NEAR", {"NEAR(alpha beta)"}},
        {"alpha+beta", {}},
        {"^star", {}},
        {"label:colon", {"label:colon"}},
        {"source_path:alpha", {}},
        {"{label note}:alpha", {}},
        {"(paren)", {"(paren) group"}},
        {"(", {"(paren) group", "NEAR(alpha beta)"}},
        {"')", {}},
        {"'; DROP TABLE records; --", {"'; DROP TABLE records; --"}},
        {"%", {"100% _done_"}},
        {"_", {"100% _done_"}},
        {"100%", {"100% _done_"}},
        {"\\", {"back\\slash"}},
        {"AND OR NOT", {"AND OR NOT"}},
        {"OR", {"AND OR NOT", "'; DROP TABLE records; --"}},
        {std::string("he\0llo", 6), {"say \"hello\" there"}}, // NUL parts terms like a blank
        {std::string("\0", 1),
         {"alpha beta gamma", "AND OR NOT", "back\\slash", "100% _done_", "'; DROP TABLE records; --", "(paren) group",
          "label:colon", "NEAR(alpha beta)", "-minus sign", "star* wars", "say \"hello\" there"}},
        {"\xff\xfe\xfd", {}},
        {"\xff", {}},
    };
    for (const Hostile& c : cases) {
        auto page = run(query_of(c.query));
        ASSERT_TRUE(page.ok()) << c.query << ": " << page.error().message();
        EXPECT_EQ(labels(*page), c.labels) << c.query;
        EXPECT_EQ(page->total, c.labels.size()) << c.query;
    }
    EXPECT_EQ(count("SELECT count(*) FROM records"), static_cast<std::int64_t>(stored.size() + 1));
}

// ---- paging

TEST_F(LedgerQueryTest, PagesAtTheEdgesKeepTheFullTotal) {
    for (int i = 1; i <= 5; ++i)
        add(row(i % 2 ? "odd report" : "even report", i));
    struct Edge {
        const char* name;
        std::string query;
        std::uint64_t offset;
        std::uint32_t limit;
        std::vector<std::string> sources; // oldest first
        std::uint64_t total;
    };
    constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Edge> cases = {
        {"a middle page", "", 1, 2, {"/in/2", "/in/3"}, 5},
        {"the last row", "", 4, 10, {"/in/5"}, 5},
        {"limit 0", "", 0, 0, {}, 5},
        {"offset at the end", "", 5, 10, {}, 5},
        {"offset far past the end", "", 1000000, 10, {}, 5},
        {"largest signed offset", "", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), 10, {}, 5},
        {"offset beyond the signed range", "", kMax64 / 2 + 1, 10, {}, 5},
        {"largest offset", "", kMax64, std::numeric_limits<std::uint32_t>::max(), {}, 5},
        {"largest limit", "", 3, std::numeric_limits<std::uint32_t>::max(), {"/in/4", "/in/5"}, 5},
        {"a search past its end", "odd", 3, 10, {}, 3},
        {"a search's second page", "odd", 1, 1, {"/in/3"}, 3},
        {"a short-term search past its end", "ev", kMax64, 1, {}, 2},
    };
    for (const Edge& c : cases) {
        RecordQuery q = query_of(c.query);
        q.descending = false;
        q.offset = c.offset;
        q.limit = c.limit;
        auto page = run(q);
        ASSERT_TRUE(page.ok()) << c.name << ": " << page.error().message();
        std::vector<std::string> sources;
        for (const auto& r : page->rows)
            sources.push_back(r.source_path);
        EXPECT_EQ(sources, c.sources) << c.name;
        EXPECT_EQ(page->total, c.total) << c.name;
    }
}

// ---- rows

TEST_F(LedgerQueryTest, ARecordReadsBackWithEveryField) {
    RecordRow r = row("full", 3);
    r.status = "interrupted";
    r.output_path = "/out/full.pdf";
    r.note = "a note";
    r.zip_size = 1234;
    r.entry_count = 7;
    r.sha256 = hash_of("aa");
    r.verified = false;
    r.encrypted = true;
    r.purged_at = minute_text(9);
    r.kind = "extracted";
    r.format = "pdf";
    r.owner_password = "owner";
    r.pdf_restrictions = 5 | 8; // bits above 4 mean nothing
    r.recovered_at = minute_text(10);
    const Uuid id = add(r);
    const Uuid bare = add(row("bare", 4));

    LedgerGuard guard = ledger().lock();
    auto got = ledger_record_by_id(guard.conn(), id);
    ASSERT_TRUE(got.ok() && got->has_value()) << (got.ok() ? "" : got.error().message());
    const LedgerRecord& rec = **got;
    EXPECT_EQ(rec.id, id);
    EXPECT_EQ(rec.status, RecordStatus::interrupted);
    EXPECT_EQ(rec.label, "full");
    EXPECT_EQ(rec.source_path, "/in/3");
    EXPECT_EQ(rec.output_path, "/out/full.pdf");
    EXPECT_EQ(rec.zip_size, 1234);
    EXPECT_EQ(rec.entry_count, 7);
    EXPECT_EQ(rec.note, "a note");
    EXPECT_EQ(rec.created_at, minute_text(3));
    EXPECT_EQ(rec.sha256, hash_of("aa"));
    EXPECT_FALSE(rec.verified);
    EXPECT_TRUE(rec.encrypted);
    EXPECT_EQ(rec.purged_at, minute_text(9));
    EXPECT_EQ(rec.kind, RecordKind::extracted);
    EXPECT_EQ(rec.format, RecordFormat::pdf);
    EXPECT_EQ(rec.restrictions, (PdfRestrictions{true, false, true}));
    EXPECT_EQ(rec.recovered_at, minute_text(10));

    auto plain = ledger_record_by_id(guard.conn(), bare);
    ASSERT_TRUE(plain.ok() && plain->has_value());
    EXPECT_FALSE((*plain)->zip_size || (*plain)->entry_count || (*plain)->sha256 || (*plain)->purged_at ||
                 (*plain)->recovered_at);
    auto none = ledger_record_by_id(guard.conn(), Uuid::new_v4().value());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST_F(LedgerQueryTest, ARowThatDoesNotConvertFailsTheWholePage) {
    struct Broken {
        const char* change; // SQL run on the one broken row
        const char* message;
    };
    const std::vector<Broken> cases = {
        {"UPDATE records SET status = 'lost' WHERE label = 'broken'", "database error: unknown record status: lost"},
        {"UPDATE records SET kind = 'copied' WHERE label = 'broken'", "database error: unknown record kind: copied"},
        {"UPDATE records SET format = 'rar' WHERE label = 'broken'", "database error: unknown record format: rar"},
        {"UPDATE records SET id = 'not-a-uuid' WHERE label = 'broken'", "not-a-uuid"},
        {"UPDATE records SET zip_size = 'big' WHERE label = 'broken'", "zip_size"},
        {"UPDATE records SET verified = NULL WHERE label = 'broken'", "verified"},
        {"UPDATE records SET created_at = x'00' WHERE label = 'broken'", "created_at"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.change);
        exec("DELETE FROM records");
        add(row("fine", 1));
        add(row("broken", 2));
        // The stored constraints would refuse these rows; older or damaged ledgers may hold them.
        exec("PRAGMA ignore_check_constraints = ON; PRAGMA writable_schema = ON;");
        if (std::string(c.change).find("NULL") != std::string::npos) {
            // NOT NULL cannot be switched off: the column is rebuilt without it.
            exec("UPDATE sqlite_master SET sql = replace(sql, 'verified INTEGER NOT NULL DEFAULT 1', "
                 "'verified INTEGER DEFAULT 1') WHERE name = 'records'");
        }
        exec("PRAGMA writable_schema = OFF;");
        ledger_.reset();
        ledger_.emplace(ledger_open(dir_ / "data", store_).value());
        exec("PRAGMA ignore_check_constraints = ON;");
        exec(c.change);
        auto page = run(query_of(""));
        ASSERT_FALSE(page.ok());
        EXPECT_EQ(page.error().code(), ErrorCode::Db);
        EXPECT_NE(page.error().message().find(c.message), std::string::npos) << page.error().message();
    }
}

// ---- kinds and the reveal of extracted records

TEST_F(LedgerQueryTest, OnlyExtractedRecordsAreRevealedThroughTheirKind) {
    RecordRow created = row("made here", 1);
    created.password = "created-pw";
    RecordRow extracted = row("opened here", 2);
    extracted.kind = "extracted";
    extracted.password = "extracted-pw";
    extracted.format = "pdf";
    extracted.owner_password = "owner-pw";
    const Uuid created_id = add(created), extracted_id = add(extracted);
    const Uuid unknown = Uuid::new_v4().value();

    EXPECT_TRUE(ledger_record_kind(ledger(), created_id, RecordKind::created).ok());
    Status wrong = ledger_record_kind(ledger(), extracted_id, RecordKind::created);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message(), "invalid argument: record " + extracted_id.to_string() + " is a extracted row");
    Status missing = ledger_record_kind(ledger(), unknown, RecordKind::created);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "invalid argument: no ledger record with id " + unknown.to_string());

    auto refused = ledger_reveal_for_record(ledger(), created_id, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "invalid argument: record " + created_id.to_string() + " is a created row");
    auto pw = ledger_reveal_for_record(ledger(), extracted_id, false);
    ASSERT_TRUE(pw.ok()) << pw.error().message();
    EXPECT_EQ(pw->view(), "extracted-pw");
    auto owner = ledger_reveal_for_record(ledger(), extracted_id, true);
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(owner->view(), "owner-pw");

    EXPECT_EQ(count("SELECT count(*) FROM events WHERE record_id = '" + created_id.to_string() + "'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE record_id = '" + extracted_id.to_string() +
                    "' AND kind = 'reveal' AND detail IN ('', 'owner')"),
              2);
}

// ---- the indexes and the search table behind the query

// The statements the record query stands for, run on the same connection: the oracle the faster
// query is held to. `words` go through the full-text index, `shorts` through LIKE.
struct Plain {
    std::vector<std::string> ids;
    std::uint64_t total = 0;
};

std::string plain_ordering(const RecordQuery& q) {
    const std::string d = q.descending ? " DESC" : " ASC";
    switch (q.sort) {
    case RecordSort::label:
        return "r.label COLLATE NOCASE" + d + ", r.rowid" + d;
    case RecordSort::zip_size:
        return "COALESCE(r.zip_size, -1)" + d + ", r.rowid" + d;
    case RecordSort::created_at:
        break;
    }
    return "r.created_at" + d + ", r.rowid" + d;
}

Plain plain_query(SqlConnection& conn, const std::vector<std::string>& words, const std::vector<std::string>& shorts,
                  const RecordQuery& q) {
    std::string from;
    std::vector<std::string> params;
    if (words.empty()) {
        from = "FROM records r WHERE 1=1";
    } else {
        std::string match;
        for (const std::string& w : words) {
            match += match.empty() ? "\"" : " \"";
            for (char c : w)
                match += c == '"' ? std::string(2, c) : std::string(1, c);
            match += '"';
        }
        // CROSS JOIN keeps the planner from running the full-text query once per filtered record.
        from = "FROM records_fts f CROSS JOIN records r ON r.rowid = f.rowid WHERE records_fts MATCH ?";
        params.push_back(match);
    }
    for (const std::string& t : shorts) {
        std::string pattern = "%";
        for (char c : t) {
            if (c == '%' || c == '_' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        pattern += '%';
        from += " AND (r.label LIKE ? ESCAPE '\\' OR r.note LIKE ? ESCAPE '\\' OR r.source_path LIKE ? ESCAPE '\\')";
        params.insert(params.end(), 3, pattern);
    }
    if (q.encrypted)
        from += *q.encrypted ? " AND r.encrypted = 1" : " AND r.encrypted = 0";
    if (q.format) {
        from += " AND r.format = ?";
        params.emplace_back(record_format_name(*q.format));
    }
    const auto run = [&](const std::string& sql, auto&& each) {
        auto stmt = conn.prepare(sql);
        ASSERT_TRUE(stmt.ok()) << sql << ": " << stmt.error().message();
        for (std::size_t i = 0; i < params.size(); ++i)
            ASSERT_TRUE(stmt->bind_text(static_cast<int>(i + 1), params[i]).ok());
        for (;;) {
            auto row = stmt->step();
            ASSERT_TRUE(row.ok()) << sql << ": " << row.error().message();
            if (!*row)
                break;
            each(*stmt);
        }
    };
    Plain out;
    run("SELECT count(*) " + from, [&](SqlStatement& s) { out.total = static_cast<std::uint64_t>(s.column_int64(0)); });
    run("SELECT r.id " + from + " ORDER BY " + plain_ordering(q) + " LIMIT " + std::to_string(q.limit) + " OFFSET " +
            std::to_string(std::min<std::uint64_t>(q.offset, std::numeric_limits<std::int64_t>::max())),
        [&](SqlStatement& s) { out.ids.push_back(s.column_text(0)); });
    return out;
}

std::string joined(const std::vector<std::string>& words, const std::vector<std::string>& shorts) {
    std::string out;
    for (const auto* list : {&words, &shorts})
        for (const std::string& w : *list)
            out += (out.empty() ? "" : " ") + w;
    return out;
}

class LedgerQueryPlainTest : public LedgerQueryTest {
protected:
    // The query's page and total equal the plain statements' for this query.
    void expect_plain(const std::vector<std::string>& words, const std::vector<std::string>& shorts, RecordQuery q,
                      const std::string& what) {
        q.query = joined(words, shorts);
        LedgerGuard guard = ledger().lock();
        const Plain want = plain_query(guard.conn(), words, shorts, q);
        auto got = ledger_query_records(guard.conn(), q);
        ASSERT_TRUE(got.ok()) << what << ": " << got.error().message();
        std::vector<std::string> ids;
        for (const LedgerRecord& r : got->rows)
            ids.push_back(r.id.to_string());
        EXPECT_EQ(ids, want.ids) << what << " '" << q.query << "'";
        EXPECT_EQ(got->total, want.total) << what << " '" << q.query << "'";
    }

    // A spread of queries over whatever the ledger holds, from each of `offsets`.
    void expect_plain_everywhere(const std::string& what, const std::vector<std::uint64_t>& offsets) {
        struct Words {
            std::vector<std::string> words, shorts;
        };
        const std::vector<Words> searches = {
            {{}, {}},         {{}, {"e"}},        {{}, {"ep"}},        {{}, {"T"}},
            {{}, {"zq"}},     {{"report"}, {}},   {{"report"}, {"a"}}, {{"port", "tax"}, {}},
            {{}, {"a", "x"}}, {{"alpha"}, {"_"}}, {{"rare"}, {}},      {{"rare"}, {"Pl"}},
        };
        for (const Words& s : searches) {
            for (RecordSort sort : {RecordSort::created_at, RecordSort::label, RecordSort::zip_size}) {
                for (bool descending : {true, false}) {
                    RecordQuery q = query_of("");
                    q.sort = sort;
                    q.descending = descending;
                    q.limit = 7;
                    for (std::uint64_t offset : offsets) {
                        q.offset = offset;
                        q.format.reset();
                        q.encrypted.reset();
                        expect_plain(s.words, s.shorts, q, what);
                        q.format = RecordFormat::pdf;
                        expect_plain(s.words, s.shorts, q, what + ", pdf");
                        q.encrypted = false;
                        expect_plain(s.words, s.shorts, q, what + ", pdf, not encrypted");
                        q.format.reset();
                        q.encrypted = true;
                        expect_plain(s.words, s.shorts, q, what + ", encrypted");
                    }
                }
            }
        }
    }

    // A record's three searched texts as SQL expressions, to hold what no bound text can.
    struct Awkward {
        const char* label;
        const char* note;
        const char* source_path;
    };
    void add_awkward(const std::vector<Awkward>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            add(row("row " + std::to_string(i), static_cast<int>(i)));
            exec("UPDATE records SET label = " + std::string(rows[i].label) + ", note = " + rows[i].note +
                 ", source_path = " + rows[i].source_path + " WHERE label = 'row " + std::to_string(i) + "'");
        }
    }

    // Records from a few words, with repeated labels and sizes so that ties occur in every order.
    void fill(int n) {
        const char* words[] = {"report", "Tax", "alpha_beta", "photos", "expense", "zq", "Plan", "export"};
        exec("BEGIN");
        for (int i = 0; i < n; ++i) {
            RecordRow r = row(std::string(words[i % 8]) + " " + words[(i * 5 + 3) % 8], i / 3);
            if (i % 97 == 0)
                r.label += " rare"; // a word of a few records, found through a few search rows

            if (i % 4 == 0)
                r.note = words[(i * 3) % 8];
            if (i % 5 != 0)
                r.zip_size = (i * 37) % 11;
            r.format = i % 3 == 0 ? "pdf" : "zip";
            r.encrypted = i % 7 != 0;
            add(r);
        }
        exec("COMMIT");
    }
};

TEST_F(LedgerQueryPlainTest, PagesAndTotalsEqualThePlainStatementsInEveryOrderFilterAndOffset) {
    // More matches than the query sorts as a set, so that most pages walk a sort index, and more
    // search rows than it looks up one by one.
    fill(2500);
    expect_plain_everywhere("2500 records", {0, 3, 400, 1500});
}

TEST_F(LedgerQueryPlainTest, ShortTermsMatchWhatLikeMatchesOnAwkwardTexts) {
    // Texts LIKE reads in its own way: up to a NUL, never a blob, ASCII case only, bytes that are
    // not UTF-8, and the characters LIKE gives a meaning to.
    const std::vector<Awkward> rows = {
        {"'Report ÉTÉ'", "''", "'/in/1'"},
        {"'plain'", "CAST(x'6162007a71' AS TEXT)", "'/in/2'"}, // "ab", NUL, "zq"
        {"'blob row'", "x'7a71'", "'-3-'"},                    // a blob holding "zq"
        {"'a_b%c\\d'", "''", "'/in/4'"},
        {"'日本語'", "''", "CAST(x'ff7a71c3' AS TEXT)"},     // a stray byte, "zq", a cut-off lead byte
        {"'x'", "'É'", "CAST(x'2f696e2f3600dcff' AS TEXT)"}, // "/in/6", NUL, bytes after it
        {"'ÀBC é'", "''", "'/in/7'"},
    };
    add_awkward(rows);
    for (const char* term : {"zq",
                             "ab",
                             "a",
                             "t",
                             "T",
                             "é",
                             "É",
                             "à",
                             "À",
                             "_",
                             "%",
                             "\\",
                             "c\\",
                             "b%",
                             "日本",
                             "本",
                             "\xff",
                             "\xc3",
                             "\xff"
                             "z",
                             "q\xc3",
                             "6",
                             "\xdc",
                             "in",
                             "/"}) {
        // A blob row in the page would fail it as a row that does not convert, so a wrong match shows.
        RecordQuery q = query_of("");
        expect_plain({}, {term}, q, std::string("term ") + term);
        q.sort = RecordSort::label;
        expect_plain({}, {term, "in"}, q, std::string("terms in and ") + term);
    }
}

TEST_F(LedgerQueryPlainTest, FullTextTermsMatchWhatTheIndexMatchesOnAwkwardTexts) {
    // Texts the trigram index reads otherwise than the lower-cased texts the connection keeps: a
    // sign it folds into an ASCII letter (the Kelvin sign, also written with more bytes than it
    // needs), blobs, bytes after a NUL, bytes that are not UTF-8, and a word across two columns.
    const std::vector<Awkward> rows = {
        {"'Report ÉTÉ'", "''", "'/in/1'"},
        {"'\u212Aelvin scale'", "''", "'/in/2'"},                               // the Kelvin sign
        {"'plain'", "CAST(x'f08284aa656c76696e' AS TEXT)", "'/in/3'"},          // the same in four bytes
        {"'plain'", "CAST(x'e284656c76696e' AS TEXT)", "'/in/4'"},              // a lead byte cut short
        {"'İstanbul trip'", "'REPORT'", "'/in/5'"},                             // İ folds to no ASCII letter
        {"'blob row'", "x'7a6562726166697368'", "'/in/6'"},                     // a blob holding "zebrafish"
        {"'plain'", "CAST(x'6162007265706f7274' AS TEXT)", "'/in/7'"},          // "ab", NUL, "report"
        {"'xxrep'", "'ortyy'", "'/in/8'"},                                      // "report" across two columns
        {"'straße ﬀ'", "'a\"b\"c quote'", "CAST(x'72c0a5706f7274ff' AS TEXT)"}, // an overlong e, a stray byte
        {"'x'", "''", "CAST(x'2f696e2f39004b656c76696e' AS TEXT)"},             // "/in/9", NUL, "Kelvin"
        {"'ſcale ſ'", "'CAST'", "'/in/10'"},                                    // the long s folds to s
    };
    // Before them records that hold every ASCII term searched below: the index then finds so many
    // that the kept texts answer for the records after these.
    exec("BEGIN");
    for (int i = 0; i < 600; ++i)
        add(row("kelvin report xxrepo rtyy istanbul a\"b\"c zebrafish scale", 100 + i));
    exec("COMMIT");
    add_awkward(rows);
    struct Search {
        std::vector<std::string> words, shorts;
        bool blob = false; // it matches the blob row, which fails any page that holds it
    };
    const std::vector<Search> searches = {
        {{"kelvin"}, {}},     {{"KELVIN"}, {}},
        {{"elvin"}, {}},      {{"\u212Aelvin"}, {}},
        {{"report"}, {}},     {{"REP"}, {}},
        {{"ort"}, {}},        {{"xxrepo"}, {}},
        {{"rtyy"}, {}},       {{"istanbul"}, {}},
        {{"stanbul"}, {}},    {{"İstanbul"}, {}},
        {{"straße"}, {}},     {{"port"}, {"r"}},
        {{"report"}, {"ab"}}, {{"a\"b\"c"}, {}},
        {{"\"b\""}, {}},      {{}, {"ﬀ"}},
        {{"in/", "kel"}, {}}, {{"zebrafish"}, {}, true},
        {{"ebr"}, {}, true},  {{"scale", "kelvin"}, {"e"}},
        {{"scale"}, {}},      {{"ſcale"}, {}},
    };
    LedgerGuard guard = ledger().lock();
    // Which statements ran, to tell whether the index was searched.
    std::vector<std::string> statements;
    sqlite3_trace_v2(
        guard->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) -> int {
            static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
            return 0;
        },
        &statements);
    // The kept texts answered: the records they cannot answer for were asked of the index.
    const auto asked_one_by_one = [&] {
        return std::any_of(statements.begin(), statements.end(),
                           [](const std::string& sql) { return sql.find("AND rowid = ?2") != std::string::npos; });
    };
    for (const bool kept : {false, true}) {
        if (kept) { // a search by a short term keeps the search rows
            ASSERT_TRUE(ledger_query_records(guard.conn(), query_of("zq")).ok());
        }
        for (const Search& s : searches) {
            const std::string what = std::string(kept ? "kept texts, " : "") + joined(s.words, s.shorts);
            for (const std::uint32_t limit : {0u, 100u}) {
                if (s.blob && limit > 0)
                    continue;
                RecordQuery q = query_of("");
                q.limit = limit;
                q.query = joined(s.words, s.shorts);
                const Plain want = plain_query(guard.conn(), s.words, s.shorts, q);
                statements.clear();
                auto got = ledger_query_records(guard.conn(), q);
                ASSERT_TRUE(got.ok()) << what << ": " << got.error().message();
                std::vector<std::string> ids;
                for (const LedgerRecord& r : got->rows)
                    ids.push_back(r.id.to_string());
                EXPECT_EQ(ids, want.ids) << what;
                EXPECT_EQ(got->total, want.total) << what;
                const bool ascii = std::all_of(q.query.begin(), q.query.end(),
                                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                if (kept && ascii && s.shorts.empty()) {
                    EXPECT_TRUE(asked_one_by_one()) << what;
                }
            }
        }
    }
    sqlite3_trace_v2(guard->handle(), 0, nullptr, nullptr);
}

TEST_F(LedgerQueryPlainTest, TheSearchTableFollowsEveryWriteAndIsMadeForAnOlderLedger) {
    // Pages deep enough that the connection keeps the order of their walk, which every write must
    // then make it read again.
    fill(600);
    const std::vector<std::uint64_t> offsets = {0, 150, 300};
    expect_plain_everywhere("filled", offsets);

    exec("UPDATE records SET label = 'zq moved', format = 'zip', encrypted = 0 WHERE rowid % 9 = 2");
    exec("UPDATE records SET note = 'report ep' WHERE rowid % 11 = 5");
    exec("UPDATE records SET source_path = '/alpha/T' WHERE rowid % 13 = 1");
    exec("DELETE FROM records WHERE rowid % 6 = 4");
    // A record moved to another rowid, also into another group of 64.
    exec("UPDATE records SET rowid = rowid + 1000 WHERE rowid IN (5, 70, 130)");
    exec("UPDATE records SET status = 'failed', use_count = 3 WHERE rowid % 5 = 0"); // no searched column
    expect_plain_everywhere("after updates and deletes", offsets);

    // Another connection's writes between two searches of this one, which searched (and kept what
    // it read) a moment ago: one that commits, and one that rolls back.
    {
        Ledger other = ledger_open(data_, store_).value();
        LedgerGuard guard = other.lock();
        ASSERT_TRUE(guard->exec("UPDATE records SET note = 'zq ep moved' WHERE rowid % 7 = 3").ok());
        ASSERT_TRUE(guard->exec("DELETE FROM records WHERE rowid % 17 = 8").ok());
        ASSERT_TRUE(guard->exec("BEGIN; UPDATE records SET label = 'gone'; ROLLBACK;").ok());
    }
    expect_plain_everywhere("after another connection's writes", offsets);

    // A ledger of a build without the search table and sort indexes, and one whose trigger was
    // dropped (the table then no longer follows the writes): the opening makes what is missing.
    exec("DROP TABLE records_search; DROP INDEX idx_records_page_label; DROP INDEX idx_records_search_blobs;");
    exec("DROP TRIGGER records_search_ad");
    exec("DELETE FROM records WHERE rowid % 10 = 3");
    ledger_.reset();
    ledger_.emplace(ledger_open(data_, store_).value());
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('records_search', 'records_search_ai', "
                    "'records_search_ad', 'records_search_au', 'idx_records_page_label', "
                    "'idx_records_search_heads', 'idx_records_search_blobs')"),
              7);
    expect_plain_everywhere("reopened", offsets);

    // And a ledger of a build whose search table had no index of its heads.
    exec("DROP TRIGGER records_search_ad");
    exec("DROP INDEX idx_records_search_heads");
    exec("DELETE FROM records WHERE rowid % 10 = 7");
    ledger_.reset();
    ledger_.emplace(ledger_open(data_, store_).value());
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('records_search_ad', "
                    "'idx_records_search_heads')"),
              2);
    expect_plain_everywhere("reopened after a lost trigger and index", offsets);
}

// A pass over the kept search rows split into parts of `rows` rows while it lives.
class PassParts {
public:
    explicit PassParts(std::size_t rows) { ledger::set_pass_part_rows(rows); }
    ~PassParts() { ledger::set_pass_part_rows(0); }
    PassParts(const PassParts&) = delete;
    PassParts& operator=(const PassParts&) = delete;
};

TEST_F(LedgerQueryPlainTest, APassOverTheKeptRowsInPartsAnswersAsThePlainStatements) {
    fill(2500); // 79 search rows of 32 records
    // A term of a few records: in the first record of the first row, the first of the second
    // row, the last record of all; and beside them the same bytes split between two texts of one
    // record, between two records of one row and between two rows, where it must not match.
    exec("UPDATE records SET note = 'x#qy' WHERE rowid IN (1, 32, 2500)");
    exec("UPDATE records SET label = 'q tail', note = 'ab#' WHERE rowid = 7");        // note | source "/in/"
    exec("UPDATE records SET source_path = '/in/#' WHERE rowid IN (10, 63)");         // | the next record's
    exec("UPDATE records SET label = 'q report', note = '' WHERE rowid IN (11, 64)"); // label
    {
        LedgerGuard guard = ledger().lock();
        ASSERT_TRUE(ledger_query_records(guard.conn(), query_of("zq")).ok()); // keeps the search rows
    }
    for (const std::size_t part_rows : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{0}}) {
        const PassParts parts(part_rows);
        const std::string what = "parts of " + std::to_string(part_rows) + " rows";
        auto page = run(query_of("#q"));
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->total, 3u) << what;
        for (const std::vector<std::string>& shorts :
             std::vector<std::vector<std::string>>{{"#q"}, {"#"}, {"#/"}, {"q"}, {"#q", "x"}}) {
            RecordQuery q = query_of("");
            expect_plain({}, shorts, q, what);
            q.format = RecordFormat::pdf;
            expect_plain({}, shorts, q, what + ", pdf");
            expect_plain({"report"}, shorts, q, what + ", pdf, report");
        }
        expect_plain_everywhere(what, {0, 400});
    }
}

TEST_F(LedgerQueryPlainTest, OneAndTwoByteTermsOfEveryAsciiByteAnswerAsThePlainStatements) {
    // A record for each ASCII byte b, its label "m", b, the byte after b and "m": the kept texts'
    // signatures answer terms of one byte alone and sort out records for the others, over every
    // byte the signature holds.
    const auto next = [](int b) { return static_cast<char>(b == 127 ? 1 : b + 1); };
    exec("BEGIN");
    for (int b = 1; b < 128; ++b) {
        RecordRow r = row(std::string("m") + static_cast<char>(b) + next(b) + "m", b);
        r.source_path = "/";
        add(r);
    }
    exec("COMMIT");
    {
        LedgerGuard guard = ledger().lock();
        ASSERT_TRUE(ledger_query_records(guard.conn(), query_of("zq")).ok()); // keeps the search rows
    }
    const auto white = [](char c) { return detail::is_white_space(static_cast<unsigned char>(c)); };
    for (const std::size_t part_rows : {std::size_t{1}, std::size_t{0}}) {
        const PassParts parts(part_rows);
        for (int b = 1; b < 128; ++b) {
            const char c = static_cast<char>(b);
            for (const std::string& term : {std::string(1, c), std::string{c, next(b)}, std::string{next(b), c}}) {
                if (std::any_of(term.begin(), term.end(), white))
                    continue;
                RecordQuery q = query_of("");
                expect_plain({}, {term}, q, "byte " + std::to_string(b));
            }
        }
    }
}

TEST_F(LedgerQueryPlainTest, EverySortOrderOfTheRecordListWalksAnIndex) {
    fill(700);
    // Every statement the query runs, with its parameters, to ask the engine for its plan.
    std::vector<std::string> statements;
    LedgerGuard guard = ledger().lock();
    sqlite3_trace_v2(
        guard->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) -> int {
            if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt))) {
                static_cast<std::vector<std::string>*>(ctx)->push_back(sql);
                sqlite3_free(sql);
            }
            return 0;
        },
        &statements);
    for (RecordSort sort : {RecordSort::created_at, RecordSort::label, RecordSort::zip_size}) {
        for (bool descending : {true, false}) {
            for (int filter = 0; filter < 3; ++filter) {
                RecordQuery q = query_of("");
                q.sort = sort;
                q.descending = descending;
                q.offset = 200;
                if (filter == 1)
                    q.format = RecordFormat::zip;
                if (filter == 2)
                    q.encrypted = true; // a set of more than 600 records, found along the index
                statements.clear();
                ASSERT_TRUE(ledger_query_records(guard.conn(), q).ok());
                int ordered = 0;
                for (const std::string& sql : statements) {
                    if (sql.find("ORDER BY") == std::string::npos)
                        continue;
                    ++ordered;
                    std::string plan;
                    for (const auto& r : kesra::test::query_rows(guard.conn(), "EXPLAIN QUERY PLAN " + sql, 4))
                        plan += r[3] + "\n";
                    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
                    EXPECT_NE(plan.find("USING"), std::string::npos) << sql << "\n" << plan;
                }
                EXPECT_EQ(ordered, 1) << record_sort_name(sort) << " " << descending << " " << filter;
            }
        }
    }
    sqlite3_trace_v2(guard->handle(), 0, nullptr, nullptr);
}

TEST(RecordSortNames, AreTheWireNames) {
    for (RecordSort s : {RecordSort::created_at, RecordSort::label, RecordSort::zip_size})
        EXPECT_EQ(record_sort_from_name(record_sort_name(s)), s);
    EXPECT_EQ(record_sort_name(RecordSort::zip_size), "zip_size");
    EXPECT_FALSE(record_sort_from_name("size").has_value());
}

} // namespace
