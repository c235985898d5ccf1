// The extract job against `7zz x`, single-threaded (-mmt=1) and with its default threads, on the
// two benchmark corpora, each packed once by 7zz as an AES-256 ZIP (-mx=5). Ours runs through
// extract_run with the typed password, on a ledger opened as the programs open it; all run in
// children of their own, interleaved over three rounds, so that wait4's peak is theirs alone and
// the page cache treats them alike. Prints the best wall times, their ratios, files per second and
// our peak memory. The aims: at most 0.5x the time of 7zz x with its default threads, and a peak
// under 64 MiB whatever the archive.
// KESRA_BENCH_SCALE (default 1.0) scales both corpora down for a quick run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

void run_or_die(std::vector<std::string> args, const fs::path& cwd) {
    const std::string what = args[0];
    reap(spawn_tool(std::move(args), cwd), what.c_str());
}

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

void bench_corpus(const char* name, const fs::path& tmp, const fs::path& corpus, std::uint64_t bytes_in, int index) {
    const fs::path data = tmp / ("data" + std::to_string(index));
    setup_data_dir(data);
    const fs::path archive = tmp / ("corpus" + std::to_string(index) + ".zip");
    run_or_die({"7zz", "a", "-tzip", "-mem=AES256", "-mx=5", std::string("-p") + kPassword, "-bd", "-bso0", "-bsp0",
                archive.string(), corpus.filename().string()},
               corpus.parent_path());

    Run best_ours, best_single, best_multi;
    best_ours.seconds = best_single.seconds = best_multi.seconds = 1e30;
    long peak = 0;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path ours_dest = tmp / "x-ours";
        const fs::path seven_dest = tmp / "x-7zz";
        fs::remove_all(ours_dest);
        fs::create_directories(ours_dest);
        const Run ours = run_ours(data, archive, ours_dest);
        fs::remove_all(seven_dest);
        const Run single = run_7zz(archive, seven_dest, true);
        fs::remove_all(seven_dest);
        const Run multi = run_7zz(archive, seven_dest, false);
        peak = std::max(peak, ours.maxrss_kib);
        if (ours.seconds < best_ours.seconds)
            best_ours = ours;
        if (single.seconds < best_single.seconds)
            best_single = single;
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
    std::printf("  7zz x -mmt=1    %8.2f s  %10.0f files/s  peak %.1f MiB\n", best_single.seconds,
                files / best_single.seconds, static_cast<double>(best_single.maxrss_kib) / 1024);
    std::printf("  7zz x default   %8.2f s  %10.0f files/s  peak %.1f MiB\n", best_multi.seconds,
                files / best_multi.seconds, static_cast<double>(best_multi.maxrss_kib) / 1024);
    std::printf("  time ours/7zz-mmt1 %.2fx, ours/7zz-default %.2fx (aim <= 0.5x: %s); our peak %.1f MiB "
                "(aim < 64 MiB: %s)\n",
                best_ours.seconds / best_single.seconds, ratio, ratio <= 0.5 ? "met" : "MISSED", peak_mib,
                peak_mib < 64 ? "met" : "MISSED");
    std::printf("aim: extract ZIP, %s: %.2fx 7zz x default threads (aim <= 0.50x) %s\n", name, ratio,
                ratio <= 0.5 ? "met" : "MISSED");
    std::printf("aim: extract ZIP, %s: peak %.1f MiB (aim < 64 MiB) %s\n", name, peak_mib, peak_mib < 64 ? "met" : "MISSED");
    std::fflush(stdout);
}

} // namespace

int main() {
    return bench_over_corpora("bench_extract", "kesra-bench-extract", bench_corpus);
}
