// Record searches and deep pages on a ledger of 100,000 records with five entries each, against
// the same statements on plain SQLite: both databases get the same schema (replayed from the
// ledger's own sqlite_master) and the same rows, and both run ledger_query_records, so the SQL is
// identical and the ratio is the price of the page codec. The ledger is filled through its own
// statements and triggers; the plain database then gets its rows table by table, the full-text
// index's own tables included, so that both hold the very same rows. Prints the median and 95th percentile of
// each kind of query and the ratios, once with the cache the ledger opens with (64 MiB; the plain
// database keeps SQLite's default 2 MB) and once with a cache that holds both databases whole.
// The aim is every kind's 95th percentile on the ledger under 20 ms. KESRA_BENCH_RECORDS sets
// the number of records (default 100,000; at 1,000,000 the aim is under 50 ms).
//   bench_ledger_query [FOLDER [--fixtures-only]]
// With FOLDER the two filled databases are kept there and used again by later runs. Before the table, the
// first search, which reads the search rows into the connection: the cost the later searches are
// spared until the database changes. The kept ledger goes through what opening does to an older
// ledger; what that adds to its schema is added to the plain database too. A schema that lost or
// changed a statement fills both anew. --fixtures-only fills them and stops.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kesra/ledger.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/secret_store.hpp"
#include "support/memory_secret_store.hpp"

namespace {

using namespace kesra;
namespace fs = std::filesystem;

int g_records = 100000; // KESRA_BENCH_RECORDS
constexpr int kEntriesPerRecord = 5;
// Records to a transaction while the fixture is filled.
constexpr int kBatch = 100000;
constexpr int kRuns = 40;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_ledger_query: %s\n", what.c_str());
    std::exit(1);
}

template <class T> T must(Result<T> r, const char* what) {
    if (!r.ok())
        die(std::string(what) + ": " + r.error().message());
    return std::move(r).value();
}

void must(Status s, const char* what) {
    if (!s.ok())
        die(std::string(what) + ": " + s.error().message());
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

const std::vector<std::string> kWords = {
    "report",    "invoice", "holiday", "photos",  "backup",  "project", "contract", "tax",       "return",    "budget",
    "draft",     "final",   "scan",    "letter",  "design",  "source",  "music",    "video",     "thesis",    "notes",
    "quarterly", "annual",  "client",  "meeting", "minutes", "summary", "archive",  "export",    "payroll",   "receipt",
    "lecture",   "slides",  "manual",  "release", "build",   "logs",    "config",   "keys",      "medical",   "school",
    "family",    "travel",  "wedding", "garden",  "kitchen", "recipe",  "bank",     "statement", "insurance", "lease",
};

const std::string& word(std::uint64_t h) {
    return kWords[h % kWords.size()];
}

std::string hex_of(std::uint64_t seed, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint64_t h = mix(seed); out.size() < n; h = mix(h))
        for (int i = 0; i < 16 && out.size() < n; ++i)
            out += digits[(h >> (i * 4)) & 15];
    return out;
}

std::string sha256_of(int i) {
    return hex_of(static_cast<std::uint64_t>(i) * 2 + 1, 64);
}

std::string time_of(int i) {
    // One record a minute from 2020 on; the text form of stored times.
    const int minute = i;
    char buf[40];
    std::snprintf(buf, sizeof buf, "20%02d-%02d-%02dT%02d:%02d:00.000000Z", 20 + minute / 525600,
                  1 + (minute / 43200) % 12, 1 + (minute / 1440) % 28, (minute / 60) % 24, minute % 60);
    return buf;
}

// One record of the fixture and its entries, from its number alone.
struct Row {
    std::string id, label, source, output, password, fingerprint, note, time, sha256, format;
    std::int64_t zip_size = 0, total = 0, encrypted = 1;
    std::uint64_t h = 0;
};

Row row_of(int i) {
    Row r;
    r.h = mix(static_cast<std::uint64_t>(i));
    const std::uint64_t h = r.h;
    const std::string h32 = hex_of(static_cast<std::uint64_t>(i) * 2, 32);
    r.id = h32.substr(0, 8) + "-" + h32.substr(8, 4) + "-4" + h32.substr(13, 3) + "-8" + h32.substr(17, 3) + "-" +
           h32.substr(20, 12);
    r.label = word(h) + " " + word(h >> 8) + " " + std::to_string(i % 977) + ".zip";
    r.source = "/home/user/" + word(h >> 16) + "/" + word(h >> 24) + "-" + std::to_string(i);
    r.output = "/home/user/out/" + r.label;
    r.password = "pw-" + hex_of(h, 16);
    r.fingerprint = "fp-" + hex_of(h + 1, 16);
    r.note = (h >> 32) % 3 == 0 ? "about the " + word(h >> 40) + " for " + word(h >> 48) : "";
    r.time = time_of(i);
    r.sha256 = sha256_of(i);
    r.zip_size = static_cast<std::int64_t>(h % 50000000);
    r.total = static_cast<std::int64_t>(h % 90000000);
    r.encrypted = (h >> 56) % 10 == 0 ? 0 : 1;
    r.format = (h >> 52) % 8 == 0 ? "pdf" : "zip";
    return r;
}

std::string entry_path(std::uint64_t h, int e) {
    return word(h >> e) + "/file-" + std::to_string(e) + ".txt";
}

std::int64_t entry_size(std::uint64_t h, int e) {
    return static_cast<std::int64_t>(mix(h + static_cast<std::uint64_t>(e)) % 1000000);
}

// Rows [first, first + n), made on a few threads.
std::vector<Row> rows_of(int first, int n) {
    std::vector<Row> rows(static_cast<std::size_t>(n));
    const int threads = 2;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&rows, first, n, t] {
            for (int i = t; i < n; i += threads)
                rows[static_cast<std::size_t>(i)] = row_of(first + i);
        });
    for (std::thread& w : workers)
        w.join();
    return rows;
}

std::int64_t pragma_value(SqlConnection& conn, const char* pragma) {
    auto stmt = must(conn.prepare(std::string("PRAGMA ") + pragma), pragma);
    if (!must(stmt.step(), pragma))
        die(std::string(pragma) + " returned no row");
    return stmt.column_int64(0);
}

// The records in the order of their numbers, each with its five entries, as the ledger's own
// statements and triggers store them. Only how they are written is the fixture's: large
// transactions with a cache that holds the database and no syncing, and the entries last, in the
// order of their key, instead of after each record in the random order of the record ids: the
// same rows in fewer page writes. The connection's cache and syncing are as before afterwards.
void fill(SqlConnection& conn) {
    const std::int64_t cache = pragma_value(conn, "cache_size");
    const std::int64_t synchronous = pragma_value(conn, "synchronous");
    must(conn.exec("PRAGMA cache_size = -1572864; PRAGMA synchronous = OFF;"), "fill pragmas"); // 1.5 GiB
    auto rec = must(conn.prepare("INSERT INTO records(id, status, label, source_path, output_path, password, "
                                 "password_origin, stamped, fingerprint, zip_size, entry_count, total_uncompressed, "
                                 "note, created_at, updated_at, sha256, verified, encrypted, format) VALUES(?1, 'ok', "
                                 "?2, ?3, ?4, ?5, 'generated', 1, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?12, 1, ?13, ?14)"),
                    "prepare records");
    auto ent = must(conn.prepare("INSERT INTO record_entries(record_id, idx, path, size, is_dir) "
                                 "VALUES(?1, ?2, ?3, ?4, 0)"),
                    "prepare entries");
    // Each record's id and mixed number, for its entries.
    std::vector<std::pair<std::string, std::uint64_t>> keys;
    keys.reserve(static_cast<std::size_t>(g_records));
    for (int first = 0; first < g_records; first += kBatch) {
        const std::vector<Row> rows = rows_of(first, std::min(kBatch, g_records - first));
        must(conn.exec("BEGIN IMMEDIATE"), "begin");
        for (const Row& r : rows) {
            must(rec.bind_text(1, r.id), "bind");
            must(rec.bind_text(2, r.label), "bind");
            must(rec.bind_text(3, r.source), "bind");
            must(rec.bind_text(4, r.output), "bind");
            must(rec.bind_text(5, r.password), "bind");
            must(rec.bind_text(6, r.fingerprint), "bind");
            must(rec.bind_int64(7, r.zip_size), "bind");
            must(rec.bind_int64(8, kEntriesPerRecord), "bind");
            must(rec.bind_int64(9, r.total), "bind");
            must(rec.bind_text(10, r.note), "bind");
            must(rec.bind_text(11, r.time), "bind");
            must(rec.bind_text(12, r.sha256), "bind");
            must(rec.bind_int64(13, r.encrypted), "bind");
            must(rec.bind_text(14, r.format), "bind");
            must(rec.step(), "insert record");
            must(rec.reset(), "reset");
            keys.emplace_back(r.id, r.h);
        }
        must(conn.exec("COMMIT"), "commit");
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t first = 0; first < keys.size(); first += kBatch) {
        must(conn.exec("BEGIN IMMEDIATE"), "begin");
        for (std::size_t k = first; k < std::min(keys.size(), first + kBatch); ++k) {
            for (int e = 0; e < kEntriesPerRecord; ++e) {
                must(ent.bind_text(1, keys[k].first), "bind");
                must(ent.bind_int64(2, e), "bind");
                must(ent.bind_text(3, entry_path(keys[k].second, e)), "bind");
                must(ent.bind_int64(4, entry_size(keys[k].second, e)), "bind");
                must(ent.step(), "insert entry");
                must(ent.reset(), "reset");
            }
        }
        must(conn.exec("COMMIT"), "commit");
    }
    must(conn.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = " + std::to_string(cache) +
                   "; PRAGMA synchronous = " + std::to_string(synchronous) + ";"),
         "restore pragmas");
}

// The ledger's schema in the order SQLite keeps it, without the full-text index's own tables
// (its CREATE VIRTUAL TABLE makes them) and without automatic indexes.
std::vector<std::string> schema_of(SqlConnection& conn) {
    auto stmt = must(conn.prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
                                  "'records_fts_%' ORDER BY rowid"),
                     "read schema");
    std::vector<std::string> out;
    while (must(stmt.step(), "read schema"))
        out.push_back(stmt.column_text(0));
    return out;
}

// The names of a table's columns as a list, with its rowid first where the table has one that no
// column names: the record numbers are what the search tables refer to.
std::string stored_columns(SqlConnection& conn, const std::string& table, const std::string& sql) {
    auto info = must(conn.prepare("SELECT name, pk, upper(type) FROM pragma_table_info(?1) ORDER BY cid"), "columns");
    must(info.bind_text(1, table), "bind");
    std::string names;
    int keys = 0;
    bool integer_key = false;
    while (must(info.step(), "columns")) {
        names += (names.empty() ? "\"" : ", \"") + info.column_text(0) + "\"";
        if (info.column_int64(1) > 0) {
            ++keys;
            integer_key = info.column_text(2) == "INTEGER";
        }
    }
    const bool without_rowid = sql.find("WITHOUT ROWID") != std::string::npos;
    return without_rowid || (keys == 1 && integer_key) ? names : "rowid, " + names;
}

// Every row of the ledger's tables into the plain database, which has no indexes or triggers yet:
// the full-text index's own tables as the ledger's triggers left them, the records with their
// rowids; the meta values (the ledger's own id) stay the ledger's. Only how they are written is the fixture's (no syncing, no statement journal on disk).
void copy_rows(SqlConnection& from, SqlConnection& to) {
    auto tables = must(from.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite_%' AND name <> 'meta' AND sql NOT LIKE 'CREATE VIRTUAL TABLE%' ORDER BY rowid"),
                       "list tables");
    std::vector<std::pair<std::string, std::string>> names;
    while (must(tables.step(), "list tables"))
        names.emplace_back(tables.column_text(0), tables.column_text(1));
    must(to.exec("PRAGMA cache_size = -1572864; PRAGMA synchronous = OFF; PRAGMA temp_store = MEMORY; BEGIN IMMEDIATE"),
         "copy pragmas");
    for (const auto& [table, sql] : names) {
        const std::string columns = stored_columns(from, table, sql);
        const int count = 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
        std::string marks;
        for (int i = 1; i <= count; ++i)
            marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
        must(to.exec("DELETE FROM \"" + table + "\""), "empty table");
        auto read = must(from.prepare("SELECT " + columns + " FROM \"" + table + "\""), "read rows");
        auto write = must(to.prepare("INSERT INTO \"" + table + "\"(" + columns + ") VALUES(" + marks + ")"),
                          "write rows");
        while (must(read.step(), "read rows")) {
            for (int i = 0; i < count; ++i)
                if (sqlite3_bind_value(write.handle(), i + 1, sqlite3_column_value(read.handle(), i)) != SQLITE_OK)
                    die("bind " + table);
            must(write.step(), "write rows");
            must(write.reset(), "reset");
        }
    }
    must(to.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"), "commit copy");
}

struct Workload {
    std::string name;
    std::function<RecordQuery(int run)> make;
};

RecordQuery search(std::string text) {
    RecordQuery q;
    q.query = std::move(text);
    q.limit = 50;
    q.descending = true;
    return q;
}

// An offset in the second half of `n` rows, a page short of the end.
std::uint64_t deep(std::uint64_t h, int n) {
    const auto half = static_cast<std::uint64_t>(n / 2);
    return half + h % (half > 100 ? half - 100 : 1);
}

std::vector<Workload> workloads() {
    const auto pick = [](int run, int salt) { return mix(static_cast<std::uint64_t>(run * 31 + salt)); };
    const auto part = [pick](int run, std::size_t n) {
        const std::string& w = word(pick(run, 7));
        const std::size_t at = pick(run, 11) % (w.size() - std::min(w.size(), n) + 1);
        return w.substr(at, n);
    };
    return {
        {"search, 1 character", [](int run) { return search(std::string(1, static_cast<char>('a' + run % 26))); }},
        {"search, 2 characters", [part](int run) { return search(part(run, 2)); }},
        {"search, 3 characters", [part](int run) { return search(part(run, 3)); }},
        {"search, a whole word", [pick](int run) { return search(word(pick(run, 3))); }},
        {"search, two words", [pick](int run) { return search(word(pick(run, 3)) + " " + word(pick(run, 5))); }},
        {"search, word and short term",
         [pick, part](int run) { return search(word(pick(run, 3)) + " " + part(run, 2)); }},
        {"search, hash prefix (found)",
         [pick](int run) {
             return search(sha256_of(static_cast<int>(pick(run, 13) % static_cast<std::uint64_t>(g_records)))
                               .substr(0, static_cast<std::size_t>(6 + run % 10)));
         }},
        {"search, hex not a hash (word)",
         [](int run) { return search(hex_of(0xdead0000u + static_cast<unsigned>(run), 9)); }},
        {"page deep, newest first",
         [pick](int run) {
             RecordQuery q = search("");
             q.offset = deep(pick(run, 17), g_records);
             return q;
         }},
        {"page deep, by label",
         [pick](int run) {
             RecordQuery q = search("");
             q.sort = RecordSort::label;
             q.offset = deep(pick(run, 19), g_records);
             return q;
         }},
        {"page deep, by size, pdf only",
         [pick](int run) {
             RecordQuery q = search("");
             q.sort = RecordSort::zip_size;
             q.format = RecordFormat::pdf;
             q.offset = deep(pick(run, 23), g_records / 8); // one record in eight is a PDF
             return q;
         }},
    };
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    double median = 0, p95 = 0;
};

Figures figures(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    const auto at = [&](double q) { return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.95)};
}

std::string grouped(int n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

void run_all(Ledger& ledger, SqlConnection& plain, const char* setting, const char* tag) {
    std::printf("\n%s\n%-32s %12s %12s %12s %12s %8s %8s\n", setting, "query (ms)", "ledger p50", "ledger p95",
                "plain p50", "plain p95", "x p50", "x p95");
    double worst_p95 = 0;
    std::string worst_name;
    const char* only = std::getenv("KESRA_BENCH_ONLY"); // the kinds whose name holds this text, to profile
    for (const Workload& w : workloads()) {
        if (only && w.name.find(only) == std::string::npos)
            continue;
        std::vector<double> coded, bare;
        for (int run = -2; run < kRuns; ++run) { // two warm-up runs
            const RecordQuery q = w.make(run < 0 ? run + kRuns : run);
            auto t0 = std::chrono::steady_clock::now();
            RecordPage a;
            {
                LedgerGuard guard = ledger.lock();
                a = must(ledger_query_records(guard.conn(), q), "ledger query");
            }
            const double ta = ms_since(t0);
            t0 = std::chrono::steady_clock::now();
            RecordPage b = must(ledger_query_records(plain, q), "plain query");
            const double tb = ms_since(t0);
            if (a.total != b.total || a.rows.size() != b.rows.size())
                die("the ledger and plain SQLite disagree on " + w.name + " '" + q.query + "'");
            if (run >= 0) {
                coded.push_back(ta);
                bare.push_back(tb);
            }
        }
        const Figures c = figures(coded), p = figures(bare);
        if (c.p95 >= worst_p95) {
            worst_p95 = c.p95;
            worst_name = w.name;
        }
        std::printf("%-32s %12.2f %12.2f %12.2f %12.2f %8.2f %8.2f\n", w.name.c_str(), c.median, c.p95, p.median, p.p95,
                    c.median / p.median, c.p95 / p.p95);
    }
    const double aim = g_records > 100000 ? 50 : 20;
    std::printf("aim: ledger %s records worst p95 (%s, %s) %.1f ms (aim < %.0f ms) %s\n", grouped(g_records).c_str(),
                worst_name.c_str(), tag, worst_p95, aim, worst_p95 < aim ? "met" : "MISSED");
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        die("cannot write " + p.string());
}

// The statements one after another, each followed by a record separator, which no SQL holds.
constexpr char kEnd = '\x1e';

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& s : parts)
        out += s + kEnd + '\n';
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* n = std::getenv("KESRA_BENCH_RECORDS")) {
        g_records = std::atoi(n);
        if (g_records < 1000 || g_records > 10000000)
            die("KESRA_BENCH_RECORDS must be from 1,000 to 10,000,000");
    }
    const bool keep = argc > 1;
    const bool only = keep && argc > 2 && std::string_view(argv[2]) == "--fixtures-only";
    const fs::path dir = keep ? fs::path(argv[1]) / ("ledger-query-" + std::to_string(g_records))
                              : fs::temp_directory_path() / ("kesra-bench-query-" + std::to_string(::getpid()));
    const fs::path done = dir / "filled"; // the ledger's schema when both databases were filled
    if (!keep)
        fs::remove_all(dir);
    test::MemorySecretStore store;
    {
        // A fixed key, so that a kept ledger opens again.
        SecretBytes key(32);
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(i * 7 + 1);
        must(store.set(kDbKeyEntry, key.bytes()), "store key");
    }
    std::vector<std::string> schema, added;
    bool reuse = false;
    if (keep && fs::exists(done)) {
        Ledger kept = must(ledger_open(dir / "data", store), "open kept ledger");
        LedgerGuard guard = kept.lock();
        schema = schema_of(guard.conn());
        const std::string before = read_text(done);
        reuse = true;
        for (const std::string& sql : schema)
            if (before.find(sql + kEnd) == std::string::npos)
                added.push_back(sql);
        const auto kept_count = static_cast<std::size_t>(std::count(before.begin(), before.end(), kEnd));
        reuse = kept_count + added.size() == schema.size();
    }
    if (!reuse) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    Ledger ledger = must(ledger_open(dir / "data", store), "open ledger");

    const auto open_plain = [&dir] {
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2((dir / "plain.db").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            die("open plain database");
        SqlConnection conn(raw);
        must(conn.exec("PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000;"), "plain pragmas");
        return conn;
    };
    SqlConnection plain = open_plain();

    if (reuse) {
        for (const std::string& sql : added)
            must(plain.exec(sql), "add to the plain schema");
        if (!added.empty())
            write_text(done, joined(schema));
        std::printf("ledger query, %d records with %d entries each: the databases kept in %s (%zu statements added)\n",
                    g_records, kEntriesPerRecord, dir.c_str(), added.size());
    } else {
        double ledger_fill_s = 0, plain_fill_s = 0;
        {
            LedgerGuard guard = ledger.lock();
            schema = schema_of(guard.conn());
            const auto t_fill = std::chrono::steady_clock::now();
            fill(guard.conn());
            ledger_fill_s = ms_since(t_fill) / 1000;
            const auto t_plain = std::chrono::steady_clock::now();
            // The tables, their rows, then the indexes built from them and the triggers.
            const auto later = [](const std::string& sql) {
                return sql.starts_with("CREATE INDEX") ? 1 : sql.starts_with("CREATE TRIGGER") ? 2 : 0;
            };
            for (int step = 0; step < 3; ++step) {
                if (step == 1)
                    copy_rows(guard.conn(), plain);
                for (const std::string& sql : schema)
                    if (later(sql) == step)
                        must(plain.exec(sql), "copy schema");
            }
            plain_fill_s = ms_since(t_plain) / 1000;
        }
        // A connection that never saw the full-text index's tables written behind its back.
        plain = open_plain();
        std::printf("ledger query, %d records with %d entries each: filled the ledger in %.1f s, copied its rows to "
                    "plain SQLite in %.1f s\n",
                    g_records, kEntriesPerRecord, ledger_fill_s, plain_fill_s);
        if (keep)
            write_text(done, joined(schema));
    }
    if (only)
        return 0;
    {
        // The first search by a short term reads every search row into the connection, where the
        // later searches find them until the database changes.
        const auto t0 = std::chrono::steady_clock::now();
        {
            LedgerGuard guard = ledger.lock();
            must(ledger_query_records(guard.conn(), search("zq")), "first ledger search");
        }
        const double ta = ms_since(t0);
        const auto t1 = std::chrono::steady_clock::now();
        must(ledger_query_records(plain, search("zq")), "first plain search");
        std::printf("the first search, which reads the search rows into memory: ledger %.1f ms, plain SQLite %.1f ms\n",
                    ta, ms_since(t1));
    }
    run_all(ledger, plain, "the ledger's own cache (64 MiB), plain SQLite's default (2 MB)", "its own cache");
    const char* big_cache = "PRAGMA cache_size = -262144"; // 256 MB, more than the database
    {
        LedgerGuard guard = ledger.lock();
        must(guard->exec(big_cache), "ledger cache");
    }
    must(plain.exec(big_cache), "plain cache");
    run_all(ledger, plain, "cache holds the database", "cache holds the database");
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
