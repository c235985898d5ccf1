// The compress job against 7-Zip's ZIP writer with AES-256 at -mx=5, and our read-back
// verification against `7zz t` on the same archive, each against 7-Zip with its default threads
// (and single-threaded, -mmt=1, with KESRA_BENCH_SINGLE=1), on two corpora: about 1 GiB of text
// and random data in a few hundred files, and 20,000 small files in nested folders. Ours runs with
// the password 7zz gets, level normal and verification on, through compress_run on a ledger
// opened as the programs open it; the verification alone is zip_verify of our archive with its
// keys derived afresh (the job's own read-back reuses the keys its writing derived). Every run is
// a child of its own so wait4's ru_maxrss is its peak alone, without the corpus generation; ours
// resets its high-water mark after the key store's unlock and the ledger opening (reported apart),
// and counts its CPU time from there. Ours and multi-threaded 7zz run in turns, three on the small
// files and two on the large ones, and the best of each side is compared: on a machine that others
// load, turns taken close together see about the same load. Prints wall and CPU times, their
// ratios, the output sizes and peak memory; each figure with an aim on a line of its own starting
// "aim: ". The aims: compress with verification at most 0.6x the time of multi-threaded 7zz on the
// small files and 0.5x on the large ones, and our peak under 64 MiB. KESRA_BENCH_SCALE (default
// 1.0) scales both corpora down for a quick run; KESRA_BENCH_CORPUS=large or small runs one corpus,
// and KESRA_BENCH_OURS=N runs only our job N times on it (for a profiler attached to the bench).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kesra/compress_job.hpp"
#include "kesra/crypto.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/policy.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/secret_store.hpp"
#include "kesra/zip_verify.hpp"

namespace {

using namespace kesra;
using namespace kesra::bench;
namespace fs = std::filesystem;

// Ours in a child: opens the ledger, walks the corpus and runs the job; the job's own time and CPU
// time (walk included, ledger opening not) come back with the bytes written.
Run run_ours(const fs::path& data, const fs::path& corpus, const fs::path& out_dir, const std::string& password) {
    return run_ours_in_child(data, "compress_run", [&](LedgerContext& context) -> std::optional<std::uint64_t> {
        auto input = source_walk_inputs(std::vector<fs::path>{corpus});
        if (!input.ok()) {
            std::fprintf(stderr, "walk: %s\n", input.error().message().c_str());
            return std::nullopt;
        }
        CompressOptions options;
        options.password = ManualPassword{SecretString(password)};
        options.output = OutputFolder{out_dir, "{name}"};
        options.verify = true;
        options.level = CompressLevel::normal;
        NullJobReporter reporter;
        CancelFlag cancel{false};
        auto report = compress_run(context, std::move(options), *input, reporter, cancel, MachinePolicy{});
        if (!report.ok()) {
            std::fprintf(stderr, "compress: %s\n", report.error().message().c_str());
            return std::nullopt;
        }
        return report->bytes_out;
    });
}

Run run_7zz(const fs::path& corpus, const fs::path& archive, const std::string& password, bool single) {
    std::vector<std::string> args = {"7zz",           "a",   "-tzip", "-mem=AES256", "-mx=5",
                                     "-p" + password, "-bd", "-bso0", "-bsp0"};
    if (single)
        args.emplace_back("-mmt=1");
    args.push_back(archive.string());
    args.push_back(corpus.filename().string());
    const double start = now_seconds();
    const pid_t pid = spawn_tool(args, corpus.parent_path());
    Run run;
    const rusage usage = reap_usage(pid, single ? "7zz -mmt=1" : "7zz");
    run.seconds = now_seconds() - start;
    run.maxrss_kib = usage.ru_maxrss;
    run.cpu_seconds = cpu_seconds(usage);
    run.bytes = static_cast<std::uint64_t>(fs::file_size(archive));
    return run;
}

// Our verification of the archive alone, in a child: the walk gives what was written.
Run run_our_verify(const fs::path& corpus, const fs::path& archive, const std::string& password) {
    return run_in_child("zip_verify", [&]() -> std::optional<ChildFigures> {
        auto input = source_walk_inputs(std::vector<fs::path>{corpus});
        if (!input.ok())
            return std::nullopt;
        WrittenFiles written;
        for (const InputEntry& e : input->entries())
            if (!e.is_dir)
                written[e.name] = e.size;
        const SecretString pw(password);
        NullJobReporter reporter;
        CancelFlag cancel{false};
        const double start = now_seconds();
        auto verified = zip_verify(archive, &pw, input->entries().size(), written, nullptr, reporter, cancel);
        if (!verified.ok()) {
            std::fprintf(stderr, "verify: %s\n", verified.error().message().c_str());
            return std::nullopt;
        }
        ChildFigures figures;
        figures.seconds = now_seconds() - start;
        return figures;
    });
}

Run run_7zz_test(const fs::path& archive, const std::string& password, bool single) {
    std::vector<std::string> args = {"7zz", "t", "-p" + password, "-bd", "-bso0", "-bsp0"};
    if (single)
        args.emplace_back("-mmt=1");
    args.push_back(archive.string());
    return run_tool(std::move(args), single ? "7zz t -mmt=1" : "7zz t");
}

constexpr int kVerifyRounds = 3;

// 7zz gets a password of the length and alphabet ours generates by default.
std::string random_password() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::array<std::uint8_t, 20> raw{};
    if (!crypto::random_bytes(raw).ok())
        die("random_bytes");
    std::string out;
    for (std::uint8_t b : raw)
        out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

std::size_t count_files(const fs::path& root) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

// 20000 as "20,000".
std::string with_thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string fmt_size(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (1ULL << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ULL << 30));
    else
        std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1ULL << 20));
    return text;
}

// Reads every file of the corpus once, so that the first turn finds it in the page cache as the
// later turns and 7zz do: another corpus may have pushed it out.
void warm_up(const fs::path& root) {
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
}

// What a corpus is measured against: its name in the aim line and the aim for the time ratio.
struct Aim {
    std::string what;
    double ratio = 0;
    int rounds = 1; // turns of ours and multi-threaded 7zz
};

// The value of an environment variable, or the empty text.
std::string env_text(const char* name) {
    const char* s = std::getenv(name);
    return s != nullptr ? s : "";
}

const char* met(bool ok) {
    return ok ? "met" : "missed";
}

// The fastest of the runs (its other figures with it).
Run fastest(const std::vector<Run>& runs) {
    return *std::min_element(runs.begin(), runs.end(),
                             [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
}

void bench_corpus(const char* name, const fs::path& tmp, const fs::path& corpus, std::uint64_t bytes_in, int index,
                  const Aim& aim) {
    const fs::path data = tmp / ("data" + std::to_string(index));
    setup_data_dir(data);
    const fs::path out = tmp / ("out" + std::to_string(index));
    const std::string password = random_password();

    std::printf("\n%s: %.1f MiB in\n", name, static_cast<double>(bytes_in) / (1 << 20));
    std::printf("  %-26s %9s %9s %12s %10s\n", "compress", "wall s", "cpu s", "out MiB", "peak MiB");
    const auto row = [](const std::string& who, const Run& r) {
        std::printf("  %-26s %9.2f %9.2f %12.1f %10.1f\n", who.c_str(), r.seconds, r.cpu_seconds,
                    static_cast<double>(r.bytes) / (1 << 20), static_cast<double>(r.maxrss_kib) / 1024);
        std::fflush(stdout);
    };
    warm_up(corpus);
    if (const int alone = std::atoi(env_text("KESRA_BENCH_OURS").c_str()); alone > 0) {
        for (int round = 1; round <= alone; ++round) {
            const fs::path dir = out / ("alone" + std::to_string(round));
            fs::create_directories(dir);
            ::sync();
            row("ours (verify on), alone " + std::to_string(round), run_ours(data, corpus, dir, password));
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        std::error_code ec;
        fs::remove_all(out, ec);
        return;
    }
    std::vector<Run> ours_runs, multi_runs;
    fs::path ours_dir;
    for (int round = 1; round <= aim.rounds; ++round) {
        const std::string n = std::to_string(round);
        ours_dir = out / ("ours" + n);
        fs::create_directories(ours_dir);
        // Each run starts with nothing left to write back from the one before.
        ::sync();
        ours_runs.push_back(run_ours(data, corpus, ours_dir, password));
        row("ours (verify on), turn " + n, ours_runs.back());
        ::sync();
        multi_runs.push_back(run_7zz(corpus, out / ("7zz-mt" + n + ".zip"), password, false));
        row("7zz a default threads, " + n, multi_runs.back());
        // Each turn's archives go before the next, so the disk holds one set at a time.
        if (round < aim.rounds) {
            std::error_code ec;
            fs::remove_all(ours_dir, ec);
            fs::remove(out / ("7zz-mt" + n + ".zip"), ec);
        }
    }
    const bool with_single = single_threaded_peers();
    Run single;
    if (with_single) {
        ::sync();
        single = run_7zz(corpus, out / "7zz-mmt1.zip", password, true);
        row("7zz a -mmt=1", single);
    }
    const Run ours = fastest(ours_runs);
    const Run multi = fastest(multi_runs);
    for (std::size_t i = 0; i < ours_runs.size(); ++i)
        std::printf("  turn %zu: ours/7zz-default %.2fx wall, %.2fx cpu\n", i + 1,
                    ours_runs[i].seconds / multi_runs[i].seconds, ours_runs[i].cpu_seconds / multi_runs[i].cpu_seconds);
    const double tm = ours.seconds / multi.seconds;
    const double peak = static_cast<double>(ours.maxrss_kib) / 1024;
    std::printf("  best of each: time ours/7zz-default %.2fx; cpu ours/7zz-default %.2fx\n", tm,
                ours.cpu_seconds / multi.cpu_seconds);
    std::printf("  size ours/7zz-default %.3f\n", static_cast<double>(ours.bytes) / static_cast<double>(multi.bytes));
    if (with_single)
        std::printf("  single-threaded 7zz: time ours/7zz-mmt1 %.2fx, size ours/7zz-mmt1 %.3f\n",
                    ours.seconds / single.seconds, static_cast<double>(ours.bytes) / static_cast<double>(single.bytes));
    std::printf("  unlock and ledger open before the job: peak %.1f MiB\n",
                static_cast<double>(ours.open_peak_kib) / 1024);
    std::printf("aim: compress+verify %s %.2fx 7zz a default threads (aim <= %.2fx) %s\n", aim.what.c_str(), tm,
                aim.ratio, met(tm <= aim.ratio));
    std::printf("aim: compress+verify %s peak memory %.1f MiB (aim < 64 MiB) %s\n", aim.what.c_str(), peak,
                met(peak < 64));
    std::fflush(stdout);

    // The read-back alone, of our archive, against 7-Zip's test of the same file; best of a few
    // interleaved rounds.
    fs::path ours_zip;
    for (const auto& e : fs::directory_iterator(ours_dir))
        if (e.path().extension() == ".zip")
            ours_zip = e.path();
    if (ours_zip.empty())
        die("no archive of ours to verify");
    Run v_ours, v_single, v_multi;
    v_ours.seconds = v_single.seconds = v_multi.seconds = 1e30;
    long v_peak = 0;
    for (int round = 0; round < kVerifyRounds; ++round) {
        const Run a = run_our_verify(corpus, ours_zip, password);
        if (with_single)
            v_single.seconds = std::min(v_single.seconds, run_7zz_test(ours_zip, password, true).seconds);
        const Run c = run_7zz_test(ours_zip, password, false);
        v_peak = std::max(v_peak, a.maxrss_kib);
        v_ours.seconds = std::min(v_ours.seconds, a.seconds);
        v_multi.seconds = std::min(v_multi.seconds, c.seconds);
    }
    std::printf("  verify alone, keys derived afresh: ours %.2f s, 7zz t %.2f s; ours/7zz-default %.2fx; peak "
                "%.1f MiB\n",
                v_ours.seconds, v_multi.seconds, v_ours.seconds / v_multi.seconds, static_cast<double>(v_peak) / 1024);
    if (with_single)
        std::printf("  verify alone against 7zz t -mmt=1 %.2f s: ours/7zz-mmt1 %.2fx\n", v_single.seconds,
                    v_ours.seconds / v_single.seconds);
    std::fflush(stdout);
    // The next corpus's runs neither share the disk with these archives nor write them back.
    std::error_code ec;
    fs::remove_all(out, ec);
}

} // namespace

// The corpora are kept in the folder given (the build's bench-fixtures) for the next run; without
// one they are made in the temporary folder and removed. With --fixtures-only it makes them and
// stops.
int main(int argc, char** argv) {
    const FixtureRun run = fixture_run(argc, argv, "kesra-bench-compress");
    const double scale = run.scale;
    const fs::path& tmp = run.tmp;
    const Corpora corpora = kept_corpora(run);
    std::printf("bench_compress: scale %.2f, temp %s, corpora in %s\n", scale, tmp.c_str(),
                corpora.large.parent_path().parent_path().c_str());
    std::fflush(stdout);
    std::error_code ec;
    if (run.only) {
        fs::remove_all(tmp, ec);
        return 0;
    }
    // On disk before anything is timed, as a user's files are: else the job's fsync waits for the
    // corpus's own write-back.
    ::sync();

    const std::string only = env_text("KESRA_BENCH_CORPUS");
    if (only.empty() || only == "large")
        bench_corpus("large files (text and random)", tmp, corpora.large, corpora.large_bytes, 1,
                     Aim{fmt_size(corpora.large_bytes) + " text and random", 0.5, 2});
    if (only.empty() || only == "small")
        bench_corpus("small files (nested)", tmp, corpora.small, corpora.small_bytes, 2,
                     Aim{with_thousands(count_files(corpora.small)) + " small files", 0.6, 3});

    fs::remove_all(tmp, ec);
    return 0;
}
