// The tar and compressed-stream source against `bsdtar -xf` and GNU `tar -xf` on the two benchmark
// corpora, each packed once by GNU tar and compressed as .tar.gz (gzip -6), .tar.xz (xz -6, one
// thread, so one block that nobody can decode in parallel) and .tar.zst (zstd -3). Ours runs
// through extract_run on a ledger opened as the programs open it; all three run in children of
// their own, interleaved over three rounds, so that wait4's peak is theirs alone and the page
// cache treats them alike. Prints the best wall times, the ratio to the faster peer and our peak
// memory while extracting (the key store's Argon2 before it is left out). GNU tar decompresses in a
// child process of its own, so on small files it overlaps decoding with writing, which a source that
// runs on its job's thread alone cannot. The aim: at most 1.0x the
// faster peer, since the work is the codec libraries'. KESRA_BENCH_SCALE (default 1.0) scales both corpora down for a
// quick run.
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

constexpr int kRounds = 3;

struct Codec {
    const char* suffix;
    const char* compress; // a shell filter from standard input to standard output
    ArchiveFormat format;
};
constexpr Codec kCodecs[] = {
    {".tar.gz", "gzip -6", ArchiveFormat::gzip},
    {".tar.xz", "xz -6 -T1", ArchiveFormat::xz},
    {".tar.zst", "zstd -3 -q", ArchiveFormat::zstd},
};

void shell_or_die(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        die("failed: " + command);
}

// Runs argv in a child and returns its wall time and peak memory.
Run run_peer(std::vector<std::string> args) {
    const std::string what = args[0];
    return run_tool(std::move(args), what);
}

// Ours in a child; the job's own time (ledger opening not included) comes back, and the peak from
// the job's start on: the key store's Argon2 before it is not the extraction's.
Run run_ours(const fs::path& data, const fs::path& archive, ArchiveFormat format, const fs::path& dest) {
    Run run = run_ours_in_child(data, "extract_run", [&](LedgerContext& context) -> std::optional<std::uint64_t> {
        ExtractOptions o;
        o.archive = archive;
        o.dest = dest;
        o.flat = true;
        o.save_password = PasswordSaveMode::never;
        NullJobReporter reporter;
        const CancelFlag cancel{false};
        auto report = extract_run(context.ledger, std::move(o), format, self_extractor_start, reporter, cancel);
        if (!report.ok()) {
            std::fprintf(stderr, "extract: %s\n", report.error().message().c_str());
            return std::nullopt;
        }
        return report->entries;
    });
    run.maxrss_kib = run.job_peak_kib;
    return run;
}

void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

void bench_corpus(const char* name, const fs::path& tmp, const fs::path& corpus, std::uint64_t bytes_in, int index) {
    const fs::path data = tmp / ("data" + std::to_string(index));
    setup_data_dir(data);
    const fs::path tar = tmp / ("corpus" + std::to_string(index) + ".tar");
    shell_or_die("tar -C '" + corpus.parent_path().string() + "' -cf '" + tar.string() + "' '" +
                 corpus.filename().string() + "'");
    std::printf("\n%s: %.1f MiB in the tree, tar %.1f MiB\n", name, static_cast<double>(bytes_in) / (1 << 20),
                static_cast<double>(fs::file_size(tar)) / (1 << 20));
    for (const Codec& codec : kCodecs) {
        const fs::path archive = tmp / ("corpus" + std::to_string(index) + codec.suffix);
        shell_or_die(std::string(codec.compress) + " < '" + tar.string() + "' > '" + archive.string() + "'");
        Run best_ours, best_bsd, best_gnu;
        best_ours.seconds = best_bsd.seconds = best_gnu.seconds = 1e30;
        long peak = 0;
        const fs::path out = tmp / "out";
        for (int round = 0; round < kRounds; ++round) {
            fresh(out);
            const Run ours = run_ours(data, archive, codec.format, out);
            fresh(out);
            const Run bsd = run_peer({"bsdtar", "-xf", archive.string(), "-C", out.string()});
            fresh(out);
            const Run gnu = run_peer({"tar", "-xf", archive.string(), "-C", out.string()});
            peak = std::max(peak, ours.maxrss_kib);
            if (ours.seconds < best_ours.seconds)
                best_ours = ours;
            if (bsd.seconds < best_bsd.seconds)
                best_bsd = bsd;
            if (gnu.seconds < best_gnu.seconds)
                best_gnu = gnu;
        }
        fs::remove_all(out);
        const double faster = std::min(best_bsd.seconds, best_gnu.seconds);
        const double ratio = best_ours.seconds / faster;
        std::printf("  %-8s archive %7.1f MiB: ours %6.2f s, bsdtar %6.2f s, GNU tar %6.2f s; ours/bsdtar %.2fx, "
                    "ours/tar %.2fx; ours/faster %.2fx (aim <= 1.0x: %s); our peak %.1f MiB (%llu "
                    "entries)\n",
                    codec.suffix, static_cast<double>(fs::file_size(archive)) / (1 << 20), best_ours.seconds,
                    best_bsd.seconds, best_gnu.seconds, best_ours.seconds / best_bsd.seconds,
                    best_ours.seconds / best_gnu.seconds, ratio, ratio <= 1.0 ? "met" : "MISSED",
                    static_cast<double>(peak) / 1024, static_cast<unsigned long long>(best_ours.bytes));
        std::fflush(stdout);
        fs::remove(archive);
    }
    fs::remove(tar);
}

} // namespace

int main() {
    return bench_over_corpora("bench_extract_tar", "kesra-bench-tar", bench_corpus);
}
