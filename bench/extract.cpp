// The extract job against `7zz x` with its default threads (and single-threaded, -mmt=1, with
// KESRA_BENCH_SINGLE=1), on the two benchmark corpora, each packed once by 7zz as an AES-256 ZIP
// (-mx=5) and kept. Ours runs through extract_run with the typed password, on a ledger opened as
// the programs open it; all run in children of their own, interleaved over three rounds, so that
// wait4's peak is theirs alone and the page cache treats them alike. Prints the best wall times,
// their ratios, files per second and our peak memory. The aims: at most 0.5x the time of 7zz x
// with its default threads, and a peak under 64 MiB whatever the archive. KESRA_BENCH_SCALE
// (default 1.0) scales both corpora down for a quick run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_recovery.hpp"

namespace {

using namespace kesra;
using namespace kesra::bench;
namespace fs = std::filesystem;

constexpr const char* kPassword = "bench-Extract-pw-2026";
constexpr int kRounds = 3;

// Ours in a child; the job's own time (ledger opening not included) comes back.
Run run_ours(const fs::path& data, const fs::path& archive, const fs::path& dest) {
    return run_ours_in_child(data, "extract_run", [&](LedgerContext& context) -> std::optional<std::uint64_t> {
        ExtractOptions o;
        o.archive = archive;
        o.dest = dest;
        o.flat = true;
        o.password = SecretString(std::string_view(kPassword));
        o.save_password = PasswordSaveMode::never;
        NullJobReporter reporter;
        const CancelFlag cancel{false};
        auto report =
            extract_run(context.ledger, std::move(o), ArchiveFormat::zip, self_extractor_start, reporter, cancel);
        if (!report.ok()) {
            std::fprintf(stderr, "extract: %s\n", report.error().message().c_str());
            return std::nullopt;
        }
        return report->entries;
    });
}

Run run_7zz(const fs::path& archive, const fs::path& dest, bool single) {
    std::vector<std::string> args = {"7zz",   "x",     std::string("-p") + kPassword, "-bd",
                                     "-bso0", "-bsp0", "-o" + dest.string(),          archive.string()};
    if (single)
        args.emplace_back("-mmt=1");
    return run_tool(std::move(args), "7zz x");
}

// 7zz with its default threads packs the archives.
const std::vector<std::string> kPack = {"7zz", "a", "-tzip", "-mem=AES256", "-mx=5", "-bd", "-bso0", "-bsp0"};

// Packs one corpus into "corpusN.zip" in `dir`, beside "corpusN.bytes", the tree's size.
void pack(const fs::path& dir, const fs::path& corpus, std::uint64_t bytes_in, int index) {
    const std::string stem = "corpus" + std::to_string(index);
    std::vector<std::string> args = kPack;
    args.push_back(std::string("-p") + kPassword);
    args.push_back((dir / (stem + ".zip")).string());
    args.push_back(corpus.filename().string());
    reap(spawn_tool(std::move(args), corpus.parent_path()), "7zz a");
    std::ofstream(dir / (stem + ".bytes")) << bytes_in << '\n';
}

void bench_corpus(const char* name, const fs::path& tmp, const fs::path& kept, int index) {
    const fs::path data = tmp / ("data" + std::to_string(index));
    setup_data_dir(data);
    const std::string stem = "corpus" + std::to_string(index);
    const fs::path archive = kept / (stem + ".zip");
    std::uint64_t bytes_in = 0;
    if (!(std::ifstream(kept / (stem + ".bytes")) >> bytes_in))
        die("no size in " + kept.string());

    const bool with_single = single_threaded_peers();
    Run best_ours, best_single, best_multi;
    best_ours.seconds = best_single.seconds = best_multi.seconds = 1e30;
    long peak = 0;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path ours_dest = tmp / "x-ours";
        const fs::path seven_dest = tmp / "x-7zz";
        fs::remove_all(ours_dest);
        fs::create_directories(ours_dest);
        const Run ours = run_ours(data, archive, ours_dest);
        if (with_single) {
            fs::remove_all(seven_dest);
            const Run single = run_7zz(archive, seven_dest, true);
            if (single.seconds < best_single.seconds)
                best_single = single;
        }
        fs::remove_all(seven_dest);
        const Run multi = run_7zz(archive, seven_dest, false);
        peak = std::max(peak, ours.maxrss_kib);
        if (ours.seconds < best_ours.seconds)
            best_ours = ours;
        if (multi.seconds < best_multi.seconds)
            best_multi = multi;
    }
    const double ratio = best_ours.seconds / best_multi.seconds;
    const double peak_mib = static_cast<double>(peak) / 1024;
    const double files = static_cast<double>(best_ours.bytes);
    std::printf("\n%s: %.1f MiB, %llu entries, archive %.1f MiB\n", name, static_cast<double>(bytes_in) / (1 << 20),
                static_cast<unsigned long long>(best_ours.bytes),
                static_cast<double>(fs::file_size(archive)) / (1 << 20));
    std::printf("  ours            %8.2f s  %10.0f files/s  peak %.1f MiB\n", best_ours.seconds,
                files / best_ours.seconds, peak_mib);
    if (with_single)
        std::printf("  7zz x -mmt=1    %8.2f s  %10.0f files/s  peak %.1f MiB  ours/7zz-mmt1 %.2fx\n",
                    best_single.seconds, files / best_single.seconds,
                    static_cast<double>(best_single.maxrss_kib) / 1024, best_ours.seconds / best_single.seconds);
    std::printf("  7zz x default   %8.2f s  %10.0f files/s  peak %.1f MiB\n", best_multi.seconds,
                files / best_multi.seconds, static_cast<double>(best_multi.maxrss_kib) / 1024);
    std::printf("  time ours/7zz-default %.2fx (aim <= 0.5x: %s); our peak %.1f MiB (aim < 64 MiB: %s)\n", ratio,
                ratio <= 0.5 ? "met" : "MISSED", peak_mib, peak_mib < 64 ? "met" : "MISSED");
    std::printf("aim: extract ZIP, %s: %.2fx 7zz x default threads (aim <= 0.50x) %s\n", name, ratio,
                ratio <= 0.5 ? "met" : "MISSED");
    std::printf("aim: extract ZIP, %s: peak %.1f MiB (aim < 64 MiB) %s\n", name, peak_mib,
                peak_mib < 64 ? "met" : "MISSED");
    std::fflush(stdout);
}

// What the archives are made of, all of it: a change makes them again.
std::string recipe(double scale, std::uint64_t seed) {
    std::string r = corpus_recipe(seed, scale) + "; packed by";
    for (const std::string& a : kPack)
        r += " " + a;
    return r;
}

} // namespace

// The archives are kept in the folder given (the build's bench-fixtures) for the next run; without
// one they are made in the temporary folder and removed. With --fixtures-only it makes them and
// stops.
int main(int argc, char** argv) {
    const FixtureRun run = fixture_run(argc, argv, "kesra-bench-extract");
    const double scale = run.scale;
    const fs::path& tmp = run.tmp;
    const Corpora corpora = kept_corpora(run);
    const fs::path kept = kept_fixtures(run, "zip", recipe(scale, kCorpusSeed), [&](const fs::path& dir) {
        pack(dir, corpora.large, corpora.large_bytes, 1);
        pack(dir, corpora.small, corpora.small_bytes, 2);
    });
    std::printf("bench_extract: scale %.2f, temp %s, archives in %s\n", scale, tmp.c_str(), kept.c_str());
    std::fflush(stdout);
    if (!run.only) {
        bench_corpus("large files (text and random)", tmp, kept, 1);
        bench_corpus("small files (nested)", tmp, kept, 2);
    }
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
