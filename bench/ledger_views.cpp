// The ledger page and search commands through the command rig (the door, the main-thread hop, the
// lock gate, the query and the JSON text the page gets) against the core's query alone on the same
// ledger of 100,000 records. Prints the median and 95th percentile of each and their ratios; the
// aim is that the command adds at most 10% at the 95th percentile. The lock gate, which reads the
// lock's state from the ledger and the secret store (a D-Bus call) once, is timed alone as well,
// and the last column is the command without it. KESRA_BENCH_RECORDS sets the number of records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kesra/ledger_query.hpp"
#include "ledger_words.hpp"
#include "state/lock_gate.hpp"
#include "support/command_rig.hpp"
#include "support/ledger_rows.hpp"

namespace {

using namespace kesra;
using nlohmann::json;

int g_records = 100000;
constexpr int kRuns = 60;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_ledger_views: %s\n", what.c_str());
    std::exit(1);
}

const std::vector<std::string>& kWords = bench::kLedgerWords;
using bench::mix;

void fill(LedgerContext& ledger) {
    LedgerGuard guard = ledger.ledger.lock();
    for (int i = 0; i < g_records; ++i) {
        if (i % 1000 == 0 && !guard->exec("BEGIN IMMEDIATE").ok())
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
        if (i % 1000 == 999 && !guard->exec("COMMIT").ok())
            die("commit");
    }
    if (g_records % 1000 != 0 && !guard->exec("COMMIT").ok())
        die("commit");
}

struct Workload {
    std::string name;
    std::function<json(int run)> args;         // the command's arguments
    std::function<RecordQuery(int run)> query; // the same request as the core's query
    bool search = false;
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
         [](int) { return make_query("", 0, 50, RecordSort::created_at, true); }},
        {"ledger_page, deep by label",
         [deep](int run) {
             return json{{"query", ""}, {"sort", "label"}, {"descending", false}, {"offset", deep(run)}, {"limit", 50}};
         },
         [deep](int run) { return make_query("", deep(run), 50, RecordSort::label, false); }},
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

} // namespace

int main() {
    if (const char* n = std::getenv("KESRA_BENCH_RECORDS"))
        g_records = std::max(1000, std::atoi(n));
    test::CommandRig rig;
    if (!rig.error().empty())
        die(rig.error());
    const auto t_fill = std::chrono::steady_clock::now();
    fill(rig.ledger());
    std::printf("ledger views, %d records (filled in %.1f s)\n%-32s %10s %10s %10s %10s %8s %8s %9s %15s\n", g_records,
                ms_since(t_fill) / 1000, "(ms)", "cmd p50", "cmd p95", "core p50", "core p95", "x p50", "x p95",
                "gate p95", "x p95 w/o gate");
    double worst = 0;
    for (const Workload& w : workloads()) {
        std::vector<double> command, core, gate, ungated;
        for (int run = -3; run < kRuns; ++run) { // three warm-up runs
            const int n = run < 0 ? run + kRuns : run;
            auto t0 = std::chrono::steady_clock::now();
            const auto reply = rig.call(w.search ? "ledger_search" : "ledger_page", w.args(n));
            const double tc = ms_since(t0);
            if (!reply.ok)
                die(w.name + ": " + reply.text);
            t0 = std::chrono::steady_clock::now();
            {
                LedgerGuard guard = rig.ledger().ledger.lock();
                if (!ledger_query_records(guard.conn(), w.query(n)).ok())
                    die(w.name + ": the query failed");
            }
            const double tq = ms_since(t0);
            t0 = std::chrono::steady_clock::now();
            if (!app::lock_require_unlocked(rig.state(), rig.ledger()).ok())
                die("the lock gate refused");
            const double tg = ms_since(t0);
            if (run >= 0) {
                command.push_back(tc);
                core.push_back(tq);
                gate.push_back(tg);
                ungated.push_back(tc - tg);
            }
        }
        const auto [c50, c95] = figures(command);
        const auto [q50, q95] = figures(core);
        const double g95 = figures(gate).second;
        const double u95 = figures(ungated).second;
        worst = std::max(worst, c95 / q95);
        std::printf("%-32s %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %9.2f %15.2f\n", w.name.c_str(), c50, c95, q50, q95,
                    c50 / q50, c95 / q95, g95, u95 / q95);
    }
    std::printf("worst p95 ratio: %.2f (aim: at most 1.10: %s)\n", worst, worst <= 1.10 ? "met" : "MISSED");
    return 0;
}
