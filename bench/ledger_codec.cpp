// The ledger codec against plain SQLite on the same work: 100,000 inserts (1,000 per
// transaction, WAL, synchronous NORMAL) into a table with an index, then 100,000 indexed reads.
// Prints the times and the ratio codec / plain, once with SQLite's default page cache (2 MB, a
// fifth of the database: most reads miss it, and a miss costs the codec an AES pass, and an
// HMAC-SHA512 too for a page it has not checked before) and once with a cache that holds the whole
// database. Each setting runs five rounds, plain and codec in turns, and the medians are compared,
// so that a machine busy with other work weighs on both alike.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "kesra/ledger_cipher.hpp"

namespace {

constexpr int kRows = 100000;
constexpr int kBatch = 1000;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        std::exit(1);
    }
}

void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

struct Times {
    double insert_s = 0, read_s = 0;
};

Times run(sqlite3* db, bool big_cache) {
    using clock = std::chrono::steady_clock;
    if (big_cache)
        exec(db, "PRAGMA cache_size = -65536;");
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
             "CREATE TABLE r(id INTEGER PRIMARY KEY, name TEXT, password TEXT, note TEXT);"
             "CREATE INDEX r_name ON r(name);");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO r(name, password, note) VALUES(?1, ?2, ?3)", -1, &ins, nullptr),
          db, "prepare insert");
    const auto t0 = clock::now();
    for (int i = 0; i < kRows; ++i) {
        if (i % kBatch == 0)
            exec(db, "BEGIN IMMEDIATE");
        const std::string name = "archive-" + std::to_string((i * 7919LL) % kRows) + ".zip";
        const std::string pass = "password-" + std::to_string(i * 31LL);
        sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, pass.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, "a short note about the archive", -1, SQLITE_STATIC);
        check(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
        if (i % kBatch == kBatch - 1)
            exec(db, "COMMIT");
    }
    const auto t1 = clock::now();
    sqlite3_finalize(ins);
    sqlite3_stmt* sel = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT password FROM r WHERE name = ?1", -1, &sel, nullptr), db,
          "prepare select");
    long found = 0;
    for (int i = 0; i < kRows; ++i) {
        const std::string name = "archive-" + std::to_string((i * 104729LL) % kRows) + ".zip";
        sqlite3_bind_text(sel, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(sel) == SQLITE_ROW)
            ++found;
        sqlite3_reset(sel);
    }
    const auto t2 = clock::now();
    sqlite3_finalize(sel);
    if (found != kRows) {
        std::fprintf(stderr, "expected %d rows, found %ld\n", kRows, found);
        std::exit(1);
    }
    return {std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count()};
}

Times run_plain(const std::filesystem::path& dir, bool big_cache) {
    sqlite3* plain = nullptr;
    check(sqlite3_open_v2((dir / "plain.db").c_str(), &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr),
          plain, "open plain");
    const Times t = run(plain, big_cache);
    sqlite3_close(plain);
    return t;
}

Times run_codec(const std::filesystem::path& dir, bool big_cache) {
    auto opened = kesra::ledger::cipher_open_connection((dir / "kesra.db").string(),
                                                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened.ok()) {
        std::fprintf(stderr, "open codec: %s\n", opened.error().message().c_str());
        std::exit(1);
    }
    sqlite3* coded = *opened;
    exec(coded, "PRAGMA cipher_log_level = NONE;"
                "PRAGMA key = \"x'000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F'\";");
    const Times t = run(coded, big_cache);
    sqlite3_close(coded);
    return t;
}

// The machine's load, which the figures depend on: the benchmark shares the machine.
void print_load(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(bool big_cache) {
    constexpr int kRounds = 5;
    std::vector<double> p_ins, p_read, p_total, c_ins, c_read, c_total;
    for (int round = 0; round < kRounds; ++round) {
        const auto dir = std::filesystem::temp_directory_path() / ("kesra-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Times p, c;
        if (round % 2 == 0) {
            p = run_plain(dir, big_cache);
            c = run_codec(dir, big_cache);
        } else {
            c = run_codec(dir, big_cache);
            p = run_plain(dir, big_cache);
        }
        std::filesystem::remove_all(dir);
        p_ins.push_back(p.insert_s);
        p_read.push_back(p.read_s);
        p_total.push_back(p.insert_s + p.read_s);
        c_ins.push_back(c.insert_s);
        c_read.push_back(c.read_s);
        c_total.push_back(c.insert_s + c.read_s);
    }
    const char* setting = big_cache ? "cache holds the database" : "default cache";
    const double pi = median(p_ins), pr = median(p_read), ci = median(c_ins), cr = median(c_read);
    const double ratio = median(c_total) / median(p_total);
    std::printf("ledger codec, %d rows, %s, medians of %d rounds: inserts plain %.3f s, codec %.3f s (x%.2f); "
                "indexed reads plain %.3f s, codec %.3f s (x%.2f); total x%.2f\n",
                kRows, setting, kRounds, pi, ci, ci / pi, pr, cr, cr / pr, ratio);
    std::printf("aim: codec %s %.2fx plain SQLite (aim <= 1.30x) %s\n", setting, ratio,
                ratio <= 1.30 ? "met" : "MISSED");
}

} // namespace

// With arguments, one side and one setting once, for a profiler or strace:
//   bench_ledger_codec plain|codec default|whole
int main(int argc, char** argv) {
    if (argc == 1) {
        print_load("before");
        compare(false);
        compare(true);
        print_load("after");
        return 0;
    }
    const std::string side = argv[1], setting = argc > 2 ? argv[2] : "default";
    if ((side != "plain" && side != "codec") || (setting != "default" && setting != "whole")) {
        std::fprintf(stderr, "usage: %s [plain|codec [default|whole]]\n", argv[0]);
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("kesra-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const bool whole = setting == "whole";
    const Times t = side == "plain" ? run_plain(dir, whole) : run_codec(dir, whole);
    std::filesystem::remove_all(dir);
    std::printf("%s, %s cache: inserts %.3f s, indexed reads %.3f s\n", side.c_str(), setting.c_str(), t.insert_s,
                t.read_s);
    return 0;
}
