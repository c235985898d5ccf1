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
#include <optional>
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
    const double start = now_seconds();
    const pid_t pid = spawn_tool(args);
    Run run;
    run.maxrss_kib = reap(pid, args[0].c_str());
    run.seconds = now_seconds() - start;
    return run;
}

// Ours in a child; the job's own time (ledger opening not included) comes back through a pipe.
Run run_ours(const fs::path& data, const fs::path& archive, ArchiveFormat format, const fs::path& dest) {
    int fds[2];
    if (pipe(fds) != 0)
        die("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        close(fds[0]);
        auto store = std::make_shared<PortableKeyStore>(data);
        if (!portable_unlock(*store, SecretString()).ok())
            _exit(2);
        auto context = ledger_recover_interrupted(data, store);
        if (!context.ok())
            _exit(3);
        {
            // From here on the peak is the extraction's, not the key store's Argon2.
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const double start = now_seconds();
        ExtractOptions o;
        o.archive = archive;
        o.dest = dest;
        o.flat = true;
        o.save_password = PasswordSaveMode::never;
        NullJobReporter reporter;
        const CancelFlag cancel{false};
        auto report = extract_run(context->ledger, std::move(o), format, self_extractor_start, reporter, cancel);
        if (!report.ok()) {
            std::fprintf(stderr, "extract: %s\n", report.error().message().c_str());
            _exit(5);
        }
        const double seconds = now_seconds() - start;
        const std::uint64_t entries = report->entries;
        const long peak = status_kib("VmHWM:");
        if (write(fds[1], &seconds, sizeof seconds) != sizeof seconds ||
            write(fds[1], &entries, sizeof entries) != sizeof entries ||
            write(fds[1], &peak, sizeof peak) != sizeof peak)
            _exit(6);
        _exit(0);
    }
    close(fds[1]);
    Run run;
    long peak = 0;
    const bool got = read(fds[0], &run.seconds, sizeof run.seconds) == sizeof run.seconds &&
                     read(fds[0], &run.bytes, sizeof run.bytes) == sizeof run.bytes &&
                     read(fds[0], &peak, sizeof peak) == sizeof peak;
    close(fds[0]);
    (void)reap(pid, "extract_run"); // its maxrss was reset with the peak, so it says nothing more
    run.maxrss_kib = peak;
    if (!got)
        die("no figures from extract_run");
    return run;
}

void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// The compressed archives of one corpus, made once into `kept` with the sizes they were made of
// ("corpusN.sizes": the tree's bytes and the tar's), so that a later run makes nothing. A run
// stopped half way leaves no sizes file, and the archives are made again.
struct Made {
    std::uint64_t tree_bytes = 0;
    std::uint64_t tar_bytes = 0;
};

std::optional<Made> made_before(const fs::path& kept, int index) {
    std::ifstream in(kept / ("corpus" + std::to_string(index) + ".sizes"));
    Made m;
    if (!(in >> m.tree_bytes >> m.tar_bytes))
        return std::nullopt;
    for (const Codec& codec : kCodecs) {
        if (!fs::exists(kept / ("corpus" + std::to_string(index) + codec.suffix)))
            return std::nullopt;
    }
    return m;
}

Made make_archives(const fs::path& kept, const fs::path& tmp, const fs::path& corpus, std::uint64_t bytes_in,
                   int index) {
    const std::string stem = "corpus" + std::to_string(index);
    fs::remove(kept / (stem + ".sizes"));
    const fs::path tar = tmp / (stem + ".tar");
    shell_or_die("tar -C '" + corpus.parent_path().string() + "' -cf '" + tar.string() + "' '" +
                 corpus.filename().string() + "'");
    for (const Codec& codec : kCodecs) {
        const fs::path archive = kept / (stem + codec.suffix);
        shell_or_die(std::string(codec.compress) + " < '" + tar.string() + "' > '" + archive.string() + "'");
    }
    const Made m{bytes_in, fs::file_size(tar)};
    fs::remove(tar);
    std::ofstream(kept / (stem + ".sizes")) << m.tree_bytes << ' ' << m.tar_bytes << '\n';
    return m;
}

void bench_corpus(const char* name, const fs::path& tmp, const fs::path& kept, const Made& made, int index) {
    const fs::path data = tmp / ("data" + std::to_string(index));
    setup_data_dir(data);
    std::printf("\n%s: %.1f MiB in the tree, tar %.1f MiB\n", name, static_cast<double>(made.tree_bytes) / (1 << 20),
                static_cast<double>(made.tar_bytes) / (1 << 20));
    for (const Codec& codec : kCodecs) {
        const fs::path archive = kept / ("corpus" + std::to_string(index) + codec.suffix);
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
        std::printf("aim: extract %s, %s: %.2fx the faster of bsdtar and GNU tar (aim <= 1.00x) %s\n", codec.suffix, name,
                    ratio, ratio <= 1.0 ? "met" : "MISSED");
        std::fflush(stdout);
        if (kept == tmp)
            fs::remove(archive);
    }
}

} // namespace

// The archives are kept in the folder given (the build's bench-fixtures) for the next run; without
// one they are made in the temporary folder and removed.
int main(int argc, char** argv) {
    double scale = 1.0;
    if (const char* s = std::getenv("KESRA_BENCH_SCALE")) {
        scale = std::atof(s);
        if (!(scale > 0 && scale <= 16))
            die("KESRA_BENCH_SCALE must be a number in (0, 16]");
    }
    std::string pattern = (fs::temp_directory_path() / "kesra-bench-tar-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        die("mkdtemp");
    const fs::path tmp = pattern;
    Rng rng{0x6b657372615a4950ULL};
    const auto words = make_words(rng);
    std::printf("bench_extract_tar: scale %.2f, temp %s\n", scale, tmp.c_str());
    std::fflush(stdout);

    char scale_name[32];
    std::snprintf(scale_name, sizeof scale_name, "tar-scale-%g", scale);
    const fs::path kept = argc > 1 ? fs::path(argv[1]) / scale_name : tmp;
    fs::create_directories(kept);
    std::optional<Made> large_made = made_before(kept, 1);
    std::optional<Made> small_made = made_before(kept, 2);
    if (!large_made || !small_made) {
        const fs::path large = tmp / "src-large" / "large";
        const fs::path small = tmp / "src-small" / "small";
        const std::uint64_t large_bytes = make_large_corpus(large, scale, rng, words);
        const std::uint64_t small_bytes = make_small_corpus(small, scale, rng, words);
        large_made = make_archives(kept, tmp, large, large_bytes, 1);
        small_made = make_archives(kept, tmp, small, small_bytes, 2);
        std::error_code ec;
        fs::remove_all(tmp / "src-large", ec);
        fs::remove_all(tmp / "src-small", ec);
    }
    bench_corpus("large files (text and random)", tmp, kept, *large_made, 1);
    bench_corpus("small files (nested)", tmp, kept, *small_made, 2);

    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
