// The compress job against 7-Zip's ZIP writer with AES-256 at -mx=5, and our read-back
// verification against `7zz t` on the same archive, each against 7-Zip once single-threaded
// (-mmt=1) and once with its default threads, on two corpora: about 1 GiB of text and random data
// in a few hundred files, and 20,000 small files in nested folders. Ours runs with the password
// 7zz gets, level normal and verification on, through compress_run on a ledger opened as the
// programs open it; the verification alone is zip_verify of our archive. Every run is a child of
// its own so wait4's ru_maxrss is its peak alone, without the corpus generation; ours resets its
// high-water mark after the key store's unlock and the ledger opening (reported apart). Prints
// wall times, their ratios, the output sizes and peak memory. The aims: compress with
// verification at most 0.5x the time of multi-threaded 7zz, and our peak under 64 MiB.
// KESRA_BENCH_SCALE (default 1.0) scales both corpora down for a quick run.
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

// Ours in a child: walks the corpus and runs the job; the job's own time (walk included, ledger
// opening not) comes back.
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
    std::vector<std::string> args = {"7zz", "a", "-tzip", "-mem=AES256", "-mx=5", "-p" + password, "-bd", "-bso0", "-bsp0"};
    if (single)
        args.emplace_back("-mmt=1");
    args.push_back(archive.string());
    args.push_back(corpus.filename().string());
    Run run = run_tool(std::move(args), single ? "7zz -mmt=1" : "7zz", corpus.parent_path());
    run.bytes = static_cast<std::uint64_t>(fs::file_size(archive));
    return run;
}

// Our verification of the archive alone, in a child: the walk gives what was written.
Run run_our_verify(const fs::path& corpus, const fs::path& archive, const std::string& password) {
    return run_in_child("zip_verify", [&]() -> std::optional<ChildFigures> {
        auto input = source_walk_inputs(std::vector<fs::path>{corpus});
        if (!input.ok())
            _exit(4);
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

void bench_corpus(const char* name, const fs::path& tmp, const fs::path& corpus, std::uint64_t bytes_in, int index) {
    const fs::path data = tmp / ("data" + std::to_string(index));
    setup_data_dir(data);
    const fs::path out = tmp / ("out" + std::to_string(index));
    fs::create_directories(out / "ours");
    const std::string password = random_password();

    const Run ours = run_ours(data, corpus, out / "ours", password);
    const Run single = run_7zz(corpus, out / "7zz-mmt1.zip", password, true);
    const Run multi = run_7zz(corpus, out / "7zz-mt.zip", password, false);

    std::printf("\n%s: %.1f MiB in\n", name, static_cast<double>(bytes_in) / (1 << 20));
    std::printf("  %-22s %9s %12s %10s\n", "compress", "wall s", "out MiB", "peak MiB");
    const auto row = [](const char* who, const Run& r) {
        std::printf("  %-22s %9.2f %12.1f %10.1f\n", who, r.seconds, static_cast<double>(r.bytes) / (1 << 20),
                    static_cast<double>(r.maxrss_kib) / 1024);
    };
    row("ours (verify on)", ours);
    row("7zz a -mmt=1", single);
    row("7zz a default threads", multi);
    const double t1 = ours.seconds / single.seconds;
    const double tm = ours.seconds / multi.seconds;
    const double peak = static_cast<double>(ours.maxrss_kib) / 1024;
    std::printf("  time ours/7zz-mmt1 %.2fx, ours/7zz-default %.2fx (aim <= 0.5x: %s)\n", t1, tm,
                tm <= 0.5 ? "met" : "MISSED");
    std::printf("  size ours/7zz-mmt1 %.3f, ours/7zz-default %.3f\n",
                static_cast<double>(ours.bytes) / static_cast<double>(single.bytes),
                static_cast<double>(ours.bytes) / static_cast<double>(multi.bytes));
    std::printf("  our peak memory %.1f MiB (aim < 64 MiB: %s); unlock and ledger open before it: %.1f MiB\n", peak,
                peak < 64 ? "met" : "MISSED", static_cast<double>(ours.open_peak_kib) / 1024);

    // The read-back alone, of our archive, against 7-Zip's test of the same file; best of a few
    // interleaved rounds.
    fs::path ours_zip;
    for (const auto& e : fs::directory_iterator(out / "ours"))
        if (e.path().extension() == ".zip")
            ours_zip = e.path();
    if (ours_zip.empty())
        die("no archive of ours to verify");
    Run v_ours, v_single, v_multi;
    v_ours.seconds = v_single.seconds = v_multi.seconds = 1e30;
    long v_peak = 0;
    for (int round = 0; round < kVerifyRounds; ++round) {
        const Run a = run_our_verify(corpus, ours_zip, password);
        const Run b = run_7zz_test(ours_zip, password, true);
        const Run c = run_7zz_test(ours_zip, password, false);
        v_peak = std::max(v_peak, a.maxrss_kib);
        v_ours.seconds = std::min(v_ours.seconds, a.seconds);
        v_single.seconds = std::min(v_single.seconds, b.seconds);
        v_multi.seconds = std::min(v_multi.seconds, c.seconds);
    }
    std::printf("  verify: ours %.2f s, 7zz t -mmt=1 %.2f s, 7zz t %.2f s; ours/7zz-mmt1 %.2fx, ours/7zz-default "
                "%.2fx; peak %.1f MiB\n",
                v_ours.seconds, v_single.seconds, v_multi.seconds, v_ours.seconds / v_single.seconds,
                v_ours.seconds / v_multi.seconds, static_cast<double>(v_peak) / 1024);
    std::fflush(stdout);
}

} // namespace

int main() {
    return bench_over_corpora("bench_compress", "kesra-bench-compress", bench_corpus);
}
