// The ledger page and search commands through the command rig (the door, the main-thread hop, the
// lock gate, the query and the JSON text the page gets) against the core's query alone on the same
// ledger of 100,000 records, the door and the core each right after the round trip every other
// run. Prints the median and 95th percentile of each and their ratios; the aims: the command adds
// at most 10% at the 95th percentile, and the lock gate costs under 1 ms. The gate is timed alone
// as well (the last column). KESRA_BENCH_RECORDS sets the number of records;
// KESRA_BENCH_PROFILE=door|core runs only that side of the first two workloads, many times, for a
// profiler (KESRA_BENCH_CALLS of each, 20,000 unless told).
// With FOLDER the filled ledger is kept there (ledger-views-<records>) for later runs, under a
// fixed key; --fixtures-only fills it and stops.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kesra/ledger_query.hpp"
#include "kesra/secret_store.hpp"
#include "ledger_words.hpp"
#include "state/lock_gate.hpp"
#include "support/command_rig.hpp"
#include "support/ledger_rows.hpp"

namespace {

using namespace kesra;
using nlohmann::json;

int g_records = 100000;
// The quick pages run more often: their 95th percentile rests on a few slow runs of a loaded
// machine otherwise.
constexpr int kQuickRuns = 1000;
constexpr int kRuns = 200;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_ledger_views: %s\n", what.c_str());
    std::exit(1);
}

const std::vector<std::string>& kWords = bench::kLedgerWords;
using bench::mix;

// The records through the ledger's own statements and triggers; only how they are written is the
// benchmark's: large transactions with a cache that holds the database and no syncing, the
// connection's own cache and syncing back afterwards.
void fill(LedgerContext& ledger) {
    constexpr int kBatch = 25000;
    LedgerGuard guard = ledger.ledger.lock();
    const auto pragma = [&](const char* name) {
        auto stmt = guard->prepare(std::string("PRAGMA ") + name);
        if (!stmt.ok() || !stmt->step().ok())
            die(name);
        return stmt->column_int64(0);
    };
    const std::int64_t cache = pragma("cache_size");
    const std::int64_t synchronous = pragma("synchronous");
    if (!guard->exec("PRAGMA cache_size = -524288; PRAGMA synchronous = OFF;").ok()) // 512 MiB
        die("fill pragmas");
    for (int i = 0; i < g_records; ++i) {
        if (i % kBatch == 0 && !guard->exec("BEGIN IMMEDIATE").ok())
            die("begin");
        const std::uint64_t h = mix(static_cast<std::uint64_t>(i));
        test::RecordRow r;
        r.label = kWords[h % kWords.size()] + " " + kWords[(h >> 8) % kWords.size()] + " " + std::to_string(i) + ".zip";
        r.source_path = "/home/user/" + kWords[(h >> 16) % kWords.size()] + "/" + std::to_string(i);
        r.output_path = "/home/user/out/" + r.label;
        r.created_at = test::minute_text(i % 40000);
        r.zip_size = static_cast<std::int64_t>(h % 50000000);
        r.entry_count = 5;
        r.sha256 = std::string(48, 'a') + std::to_string(1000000000000000 + i);
        r.encrypted = (h >> 56) % 10 != 0;
        if (!test::insert_row(guard.conn(), r).ok())
            die("insert");
        if (i % kBatch == kBatch - 1 && !guard->exec("COMMIT").ok())
            die("commit");
    }
    if (g_records % kBatch != 0 && !guard->exec("COMMIT").ok())
        die("commit");
    if (!guard
             ->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = " + std::to_string(cache) +
                    "; PRAGMA synchronous = " + std::to_string(synchronous) + ";")
             .ok())
        die("restore pragmas");
}

namespace fs = std::filesystem;

// What a kept ledger was filled by; changed with `fill` or its words, so that the next run fills
// anew.
constexpr const char* kFillRecipe = "ledger views fill 1";

// The files of a data folder that make its ledger, without what an opening makes for itself.
void copy_ledger_files(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with(".lock"))
            continue;
        fs::copy_file(e.path(), to / name, fs::copy_options::overwrite_existing);
    }
}

struct Workload {
    std::string name;
    std::function<json(int run)> args;         // the command's arguments
    std::function<RecordQuery(int run)> query; // the same request as the core's query
    bool search = false;
    int runs = kRuns;
};

RecordQuery make_query(std::string text, std::uint64_t offset, std::uint32_t limit, RecordSort sort, bool descending) {
    RecordQuery q;
    q.query = std::move(text);
    q.offset = offset;
    q.limit = limit;
    q.sort = sort;
    q.descending = descending;
    return q;
}

std::vector<Workload> workloads() {
    const auto word = [](int run) { return kWords[mix(static_cast<std::uint64_t>(run)) % kWords.size()]; };
    const auto deep = [](int run) { return static_cast<std::uint64_t>(g_records / 2 + run * 97 % (g_records / 3)); };
    return {
        {"ledger_page, newest 50",
         [](int) {
             return json{{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 50}};
         },
         [](int) { return make_query("", 0, 50, RecordSort::created_at, true); },
         false,
         kQuickRuns},
        {"ledger_page, deep by label",
         [deep](int run) {
             return json{{"query", ""}, {"sort", "label"}, {"descending", false}, {"offset", deep(run)}, {"limit", 50}};
         },
         [deep](int run) { return make_query("", deep(run), 50, RecordSort::label, false); },
         false,
         kQuickRuns},
        {"ledger_page, a word, 200 rows",
         [word](int run) {
             return json{
                 {"query", word(run)}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 200}};
         },
         [word](int run) { return make_query(word(run), 0, 200, RecordSort::created_at, true); }},
        {"ledger_search, two words",
         [word](int run) {
             return json{{"query", word(run) + " " + word(run + 7)}};
         },
         [word](int run) { return make_query(word(run) + " " + word(run + 7), 0, 200, RecordSort::created_at, true); },
         true},
    };
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::pair<double, double> figures(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    const auto at = [&](double q) { return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.95)};
}

std::string ratio_text(double r) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", r);
    return text;
}

// The command through the door on this thread: what the main thread spends on it.
double door_call(app::AppState& state, const Workload& w, int n) {
    shell::InvokeCall invoke;
    invoke.command = w.search ? "ledger_search" : "ledger_page";
    invoke.args = w.args(n);
    invoke.label = "main";
    bool ok = false;
    invoke.reply = shell::Reply([&](bool done, const SecretString&) { ok = done; });
    const auto t0 = std::chrono::steady_clock::now();
    if (!app::invoke_dispatch(state, invoke) || !ok)
        die(w.name + ": the door refused");
    return ms_since(t0);
}

double core_call(test::CommandRig& rig, const Workload& w, int n) {
    const RecordQuery query = w.query(n);
    const auto t0 = std::chrono::steady_clock::now();
    LedgerGuard guard = rig.ledger().ledger.lock();
    if (!ledger_query_records(guard.conn(), query).ok())
        die(w.name + ": the query failed");
    return ms_since(t0);
}

void profile_side(test::CommandRig& rig, std::string_view side) {
    if (side != "door" && side != "core")
        die("KESRA_BENCH_PROFILE is door or core");
    const char* calls_text = std::getenv("KESRA_BENCH_CALLS");
    const int calls = calls_text ? std::max(1, std::atoi(calls_text)) : 20000;
    const auto all = workloads();
    for (std::size_t i = 0; i < 2; ++i) {
        std::vector<double> took;
        for (int n = 0; n < calls; ++n)
            took.push_back(side == "door" ? door_call(rig.state(), all[i], n) : core_call(rig, all[i], n));
        const auto [p50, p95] = figures(took);
        std::printf("%-30s %s alone, %d calls: p50 %.3f ms, p95 %.3f ms\n", all[i].name.c_str(),
                    std::string(side).c_str(), calls, p50, p95);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* n = std::getenv("KESRA_BENCH_RECORDS"))
        g_records = std::max(1000, std::atoi(n));
    fs::path kept;
    bool only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixtures-only") == 0)
            only = true;
        else
            kept = fs::absolute(fs::path(argv[i]) / ("ledger-views-" + std::to_string(g_records)));
    }
    const std::string recipe = std::string(kFillRecipe) + "; " + std::to_string(g_records) + " records";
    std::string made;
    if (!kept.empty())
        std::getline(std::ifstream(kept / "filled"), made);
    const bool reuse = !kept.empty() && made == recipe;
    test::RigSetup setup;
    // A fixed key, so that a kept ledger opens again; the kept files go in before the opening.
    setup.prepare = [&](const fs::path& data) {
        SecretBytes key(32);
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(i * 5 + 3);
        if (!os_secret_store()->set(kDbKeyEntry, key.bytes()).ok())
            die("cannot store the ledger's key");
        if (reuse)
            copy_ledger_files(kept / "data", data);
    };
    test::CommandRig rig(setup);
    if (!rig.error().empty())
        die(rig.error());
    const auto t_fill = std::chrono::steady_clock::now();
    if (!reuse) {
        fill(rig.ledger());
        if (!kept.empty()) {
            std::error_code ec;
            fs::remove_all(kept, ec);
            copy_ledger_files(rig.state().data_dir_path, kept / "data");
            std::ofstream(kept / "filled") << recipe << '\n';
        }
    }
    if (only)
        return 0;
    if (reuse)
        std::printf("ledger views, %d records (kept from an earlier run in %s)\n", g_records, kept.c_str());
    else
        std::printf("ledger views, %d records (filled in %.1f s)\n", g_records, ms_since(t_fill) / 1000);
    std::printf("  round trip: the page's call through the main thread and back; door: the command as the\n"
                "  main thread runs it (arguments, lock gate, query, JSON text); core: the query alone\n"
                "  fixed: the door's own cost, door p50 - core p50, in microseconds\n"
                "%-30s %8s %8s %8s %8s %8s %8s %12s %8s %9s %8s\n",
                "(ms)", "trip p50", "trip p95", "door p50", "door p95", "core p50", "core p95", "x trip p95",
                "x door p95", "gate p95", "fixed us");
    if (const char* side = std::getenv("KESRA_BENCH_PROFILE")) {
        profile_side(rig, side);
        return 0;
    }
    double worst_gate = 0;
    std::vector<std::string> aims;
    for (const Workload& w : workloads()) {
        std::vector<double> command, door, core, gate;
        for (int run = -3; run < w.runs; ++run) { // three warm-up runs
            const int n = run < 0 ? run + w.runs : run;
            const auto by_command = [&] {
                const auto t0 = std::chrono::steady_clock::now();
                const auto reply = rig.call(w.search ? "ledger_search" : "ledger_page", w.args(n));
                const double took = ms_since(t0);
                if (!reply.ok)
                    die(w.name + ": " + reply.text);
                return took;
            };
            const auto by_core = [&] { return core_call(rig, w, n); };
            const auto by_door = [&] { return door_call(rig.state(), w, n); };
            // The round trip runs its query on the other thread, whose core then holds the pages'
            // lines: the one that follows it pays for fetching them, so the door and the core
            // take turns at it.
            const double tc = by_command();
            double tq = 0, td = 0;
            if (n % 2 == 0) {
                td = by_door();
                tq = by_core();
            } else {
                tq = by_core();
                td = by_door();
            }
            auto t0 = std::chrono::steady_clock::now();
            if (!app::lock_require_unlocked(rig.state(), rig.ledger()).ok())
                die("the lock gate refused");
            const double tg = ms_since(t0);
            if (run >= 0) {
                command.push_back(tc);
                door.push_back(td);
                core.push_back(tq);
                gate.push_back(tg);
            }
        }
        const auto [c50, c95] = figures(command);
        const auto [d50, d95] = figures(door);
        const auto [q50, q95] = figures(core);
        const double g95 = figures(gate).second;
        worst_gate = std::max(worst_gate, g95);
        std::printf("%-30s %8.2f %8.2f %8.3f %8.3f %8.3f %8.3f %12.2f %8.2f %9.3f %8.0f\n", w.name.c_str(), c50, c95,
                    d50, d95, q50, q95, c95 / q95, d95 / q95, g95, (d50 - q50) * 1000);
        aims.push_back(w.name + " through the command (with the thread hop " + ratio_text(c95 / q95) + "), p95 " +
                       ratio_text(d95 / q95) + " the core's (aim <= 1.10x) " + (d95 / q95 <= 1.10 ? "met" : "MISSED"));
    }
    for (const std::string& line : aims)
        std::printf("aim: %s\n", line.c_str());
    std::printf("aim: the lock gate per command, worst p95 %.3f ms (aim < 1 ms) %s\n", worst_gate,
                worst_gate < 1.0 ? "met" : "MISSED");
    return 0;
}
