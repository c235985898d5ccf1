// The extract job against `7zz x -mmt=1` on 7z archives: the two benchmark corpora packed by 7zz
// as LZMA2, plain, and an encrypted copy with encrypted headers. Ours runs through extract_run
// with the typed password, on a ledger opened as the programs open it; both run in children of
// their own. On the large files (each run tens of seconds, two rounds) ours and 7zz take turns of
// half a second through the same minutes (see kTurn) and the ratio is the median of the
// rounds'; on the small ones (five rounds) they run one after the other and the best wall times
// are compared. Prints wall and processor times, the ratio and our peak memory. Then the key
// stretching alone, best of many tries. The aims: at most 1.1x the time of 7zz on the large files
// (the decoding is liblzma's for us), 0.6x on the small ones (whose files are written on the pool
// while a thread of its own decodes), and key stretching no slower than 7zz's. Before them, the
// decoding alone against `7zz t -mmt=1`, by turns as well.
// KESRA_BENCH_SCALE (default 1.0) scales both corpora down for a quick run.
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "archive/sevenz/reader.hpp"
#include "bench_support.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_recovery.hpp"
#include "sevenz_encrypted_copy.hpp"

namespace {

using namespace kesra;
using namespace kesra::bench;
namespace fs = std::filesystem;

constexpr const char* kPassword = "bench-SevenZip-pw-2026";
constexpr int kLargeRounds = 2;
constexpr int kSmallRounds = 5;
// The key stretching takes milliseconds: many tries, the best of each kept, against the noise.
constexpr int kStretchTries = 40;

// Ours started in a child; the job's own time (ledger opening not included) comes back. With
// `turns` it stops itself before the job.
Child start_ours(const fs::path& data, const fs::path& archive, const fs::path& dest, bool encrypted, bool turns) {
    return start_ours_in_child(
        data, "extract_run",
        [&](LedgerContext& context) -> std::optional<std::uint64_t> {
            ExtractOptions o;
            o.archive = archive;
            o.dest = dest;
            o.flat = true;
            if (encrypted)
                o.password = SecretString(std::string_view(kPassword));
            o.save_password = PasswordSaveMode::never;
            NullJobReporter reporter;
            const CancelFlag cancel{false};
            auto report = extract_run(context.ledger, std::move(o), ArchiveFormat::seven_zip, self_extractor_start,
                                      reporter, cancel);
            if (!report.ok()) {
                std::fprintf(stderr, "extract: %s\n", report.error().message().c_str());
                return std::nullopt;
            }
            return report->bytes;
        },
        turns);
}

std::vector<std::string> seven_args(const char* command, const fs::path& archive, const fs::path& dest,
                                    bool encrypted) {
    std::vector<std::string> args = {"7zz", command, "-mmt=1", "-bd", "-bso0", "-bsp0"};
    if (!dest.empty())
        args.push_back("-o" + dest.string());
    if (encrypted)
        args.push_back(std::string("-p") + kPassword);
    args.push_back(archive.string());
    return args;
}

// 7zz alone: its wall and processor times and peak.
Run run_7zz(const fs::path& archive, const fs::path& dest, bool encrypted) {
    const double start = now_seconds();
    const rusage used = reap_usage(spawn_tool(seven_args("x", archive, dest, encrypted)), "7zz x");
    Run run;
    run.seconds = now_seconds() - start;
    run.maxrss_kib = used.ru_maxrss;
    run.cpu_seconds = cpu_seconds(used);
    return run;
}

// 7zz in a child that stops itself before it starts, for turns.
pid_t spawn_7zz_stopped(std::vector<std::string> args) {
    return spawn_tool(std::move(args), {}, stop_for_turn);
}

// The machine's speed drifts by a fifth and more from one run of tens of seconds to the next (it
// is a virtual machine among others), so that ours and 7zz measured one after the other compare
// two moments more than two programs. Run side by side they share the caches and the disk's
// writeback, which throttles both writers alike. So they take turns of kTurn seconds, one stopped
// while the other runs, both through the same minutes; each one's time is the sum of its turns.
constexpr double kTurn = 0.5;

struct Turned {
    pid_t pid = -1;
    const char* what = "";
    double seconds = 0;
    rusage usage{};
    bool done = false;
};

// Takes the child's end, which must be a success; else the other child, stopped, goes too.
void ended(std::array<Turned, 2>& both, std::size_t i, int status) {
    both[i].done = true;
    std::string failure;
    if (WIFSIGNALED(status))
        failure = " ended by signal " + std::to_string(WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure = " failed with status " + std::to_string(WEXITSTATUS(status));
    if (failure.empty())
        return;
    Turned& other = both[1 - i];
    if (!other.done) {
        kill(other.pid, SIGKILL);
        waitpid(other.pid, nullptr, 0);
    }
    die(both[i].what + failure);
}

// Runs the two children, each stopped itself before its work, by turns until both end.
void take_turns(std::array<Turned, 2>& both) {
    std::array<int, 2> pidfds{-1, -1};
    for (std::size_t i = 0; i < 2; ++i) {
        int status = 0;
        if (wait4(both[i].pid, &status, WUNTRACED, nullptr) != both[i].pid)
            die(std::string("wait4 failed for ") + both[i].what);
        if (!WIFSTOPPED(status))
            ended(both, i, status); // it failed before its work
        pidfds[i] = static_cast<int>(syscall(SYS_pidfd_open, both[i].pid, 0));
        if (pidfds[i] < 0)
            die("pidfd_open");
    }
    for (std::size_t i = 0; !both[0].done || !both[1].done; i = 1 - i) {
        Turned& t = both[i];
        if (t.done)
            continue;
        const bool alone = both[1 - i].done;
        const double start = now_seconds();
        kill(t.pid, SIGCONT);
        bool exited = false;
        for (;;) {
            const double left = start + kTurn - now_seconds();
            if (!alone && left <= 0)
                break;
            pollfd p{pidfds[i], POLLIN, 0};
            const int r = poll(&p, 1, alone ? -1 : static_cast<int>(left * 1000) + 1);
            if (r > 0) {
                exited = true;
                break;
            }
            if (r < 0 && errno != EINTR)
                die("poll");
        }
        int status = 0;
        if (!exited)
            kill(t.pid, SIGSTOP);
        // Stopped, or ended after all before the stop took.
        if (wait4(t.pid, &status, exited ? 0 : WUNTRACED, &t.usage) != t.pid)
            die(std::string("wait4 failed for ") + t.what);
        t.seconds += now_seconds() - start;
        if (!WIFSTOPPED(status))
            ended(both, i, status);
    }
    close(pidfds[0]);
    close(pidfds[1]);
}

// Ours (a child that stops itself once its ledger is open, answering its figures) and 7zz (`args`)
// by turns: ours' run with its time the sum of its turns, and 7zz's with its processor time.
std::pair<Run, Run> by_turns(const Child& ours, std::vector<std::string> args, const char* what) {
    std::array<Turned, 2> both{Turned{ours.pid, ours.what}, Turned{spawn_7zz_stopped(std::move(args)), what}};
    take_turns(both);
    ChildFigures figures;
    const bool got = read(ours.figures, &figures, sizeof figures) == sizeof figures;
    close(ours.figures);
    if (!got)
        die(std::string("no figures from ") + ours.what);
    Run mine;
    mine.seconds = both[0].seconds;
    mine.cpu_seconds = figures.cpu_seconds;
    mine.bytes = figures.count;
    mine.maxrss_kib = both[0].usage.ru_maxrss;
    Run theirs;
    theirs.seconds = both[1].seconds;
    theirs.cpu_seconds = cpu_seconds(both[1].usage);
    theirs.maxrss_kib = both[1].usage.ru_maxrss;
    return {mine, theirs};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// 7zz's own threads make the fixtures: the LZMA2 blocks they split the stream into change nothing
// for the decoders measured, which run on one thread, and the same blocks come out whatever the
// threads. Blocks of 64 MiB, eight packed at a time (two threads each): with its default blocks,
// 7zz keeps less than two cores busy on the large set.
const std::vector<std::string> kPack = {"7zz", "a",     "-t7z", "-m0=LZMA2:c=64m", "-mx=5", "-mmt=16",
                                        "-bd", "-bso0", "-bsp0"};

// Starts 7zz packing `input` into `archive`; a child.
pid_t start_pack(const fs::path& archive, const fs::path& input) {
    std::vector<std::string> args = kPack;
    args.push_back(archive.string());
    args.push_back(input.filename().string());
    return spawn_tool(args, input.parent_path());
}

// How ours and 7zz take their runs: by turns through the same minutes, or one whole run after the other.
enum class Runs { by_turns, one_after_other };

void bench_archive(const char* name, const fs::path& tmp, const fs::path& data, const fs::path& archive, bool encrypted,
                   int rounds, Runs runs, double aim) {
    Run best_ours, best_7zz;
    best_ours.seconds = best_7zz.seconds = 1e30;
    long peak = 0;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const fs::path ours_dest = tmp / "x-ours";
        const fs::path seven_dest = tmp / "x-7zz";
        fs::remove_all(ours_dest);
        fs::remove_all(seven_dest);
        fs::create_directories(ours_dest);
        Run ours, seven;
        if (runs == Runs::by_turns) {
            const Child mine = start_ours(data, archive, ours_dest, encrypted, true);
            std::tie(ours, seven) = by_turns(mine, seven_args("x", archive, seven_dest, encrypted), "7zz x");
            std::printf("  round %d by turns: ours %.3f s (processor %.3f s), 7zz x %.3f s (processor %.3f s)\n",
                        round + 1, ours.seconds, ours.cpu_seconds, seven.seconds, seven.cpu_seconds);
        } else {
            ours = finish_child(start_ours(data, archive, ours_dest, encrypted, false));
            seven = run_7zz(archive, seven_dest, encrypted);
        }
        ratios.push_back(ours.seconds / seven.seconds);
        peak = std::max(peak, ours.maxrss_kib);
        if (ours.seconds < best_ours.seconds)
            best_ours = ours;
        if (seven.seconds < best_7zz.seconds)
            best_7zz = seven;
    }
    const double ratio = runs == Runs::by_turns ? median(ratios) : best_ours.seconds / best_7zz.seconds;
    std::printf("\n%s: %.1f MiB out of an archive of %.1f MiB\n", name,
                static_cast<double>(best_ours.bytes) / (1 << 20),
                static_cast<double>(fs::file_size(archive)) / (1 << 20));
    std::printf("  ours        %8.3f s  processor %.3f s  peak %.1f MiB\n", best_ours.seconds, best_ours.cpu_seconds,
                static_cast<double>(peak) / 1024);
    std::printf("  7zz x -mmt=1 %7.3f s  processor %.3f s  peak %.1f MiB\n", best_7zz.seconds, best_7zz.cpu_seconds,
                static_cast<double>(best_7zz.maxrss_kib) / 1024);
    std::printf("  time ours/7zz %.2fx, %s (aim <= %.1fx: %s)\n", ratio,
                runs == Runs::by_turns ? "the median of the rounds by turns" : "best of each", aim,
                ratio <= aim ? "met" : "MISSED");
    std::printf("aim: extract 7z, %s: %.2fx 7zz x -mmt=1 (aim <= %.2fx) %s\n", name, ratio, aim,
                ratio <= aim ? "met" : "MISSED");
    std::fflush(stdout);
}

// The best time of our reader opening the archive: with encrypted headers, that is the key
// stretching and the decryption of the header.
double best_open(const fs::path& archive) {
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open " + archive.string());
    const SecretBytes password = sevenz::password_utf16le(kPassword);
    double best = 1e30;
    for (int i = 0; i < kStretchTries; ++i) {
        const double start = now_seconds();
        auto opened = sevenz::Archive::open(fd, 0, fs::file_size(archive), &password);
        best = std::min(best, now_seconds() - start);
        if (!opened.ok())
            die("open: " + opened.error().message());
    }
    close(fd);
    return best;
}

// Decoding alone, nothing written: our reader taking every entry to its end, CRCs checked, against
// `7zz t -mmt=1`, which decodes and checks the same way. Beside the whole extraction it tells how
// much of it is the decoding, which for LZMA2 is liblzma's for us. Wall and processor times.
struct Decoded {
    double seconds = 1e30;
    double cpu = 1e30;
};

// In the child it runs in: its wall and processor times.
Decoded decode_ours(const fs::path& archive, bool encrypted) {
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open " + archive.string());
    const SecretBytes password = sevenz::password_utf16le(kPassword);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double start = now_seconds();
    auto opened = sevenz::Archive::open(fd, 0, fs::file_size(archive), encrypted ? &password : nullptr);
    if (!opened.ok())
        die("open: " + opened.error().message());
    std::vector<std::uint8_t> buf(1 << 20);
    const CancelFlag cancel{false};
    const Status walked = (*opened)->walk(
        [&](const sevenz::Entry&, sevenz::EntryData& data) -> Result<bool> {
            for (;;) {
                KESRA_TRY_ASSIGN(n, data.read(buf));
                if (n == 0)
                    return true;
            }
        },
        cancel);
    Decoded d{now_seconds() - start, 0};
    getrusage(RUSAGE_SELF, &after);
    d.cpu = cpu_seconds(after) - cpu_seconds(before);
    close(fd);
    if (!walked.ok())
        die("walk: " + walked.error().message());
    return d;
}

// By turns, as the large files' extraction; the ratio is the median of the rounds'.
void bench_decoding(const char* name, const fs::path& archive, bool encrypted, int rounds) {
    Decoded ours, seven;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const Child mine = start_in_child("decoding", [&]() -> std::optional<ChildFigures> {
            stop_for_turn();
            const Decoded d = decode_ours(archive, encrypted);
            ChildFigures figures;
            figures.seconds = d.seconds;
            figures.cpu_seconds = d.cpu;
            return figures;
        });
        const auto [a, b] = by_turns(mine, seven_args("t", archive, {}, encrypted), "7zz t");
        ratios.push_back(a.seconds / b.seconds);
        ours.seconds = std::min(ours.seconds, a.seconds);
        ours.cpu = std::min(ours.cpu, a.cpu_seconds);
        seven.seconds = std::min(seven.seconds, b.seconds);
        seven.cpu = std::min(seven.cpu, b.cpu_seconds);
    }
    std::printf("\ndecoding alone, %s: ours %.3f s (processor %.3f s), 7zz t -mmt=1 %.3f s (processor %.3f s); "
                "%.2fx by turns\n",
                name, ours.seconds, ours.cpu, seven.seconds, seven.cpu, median(ratios));
    std::fflush(stdout);
}

double seven_zip_test(const fs::path& archive, bool encrypted) {
    std::vector<std::string> args = {"7zz", "t", "-bd", "-bso0", "-bsp0"};
    if (encrypted)
        args.push_back(std::string("-p") + kPassword);
    args.push_back(archive.string());
    return run_tool(std::move(args), "7zz t").seconds;
}

// What the archives are made of, all of it: a change makes them again.
std::string recipe(double scale) {
    std::string r = corpus_recipe(kCorpusSeed, scale) + "; one file of 1000 bytes; packed by";
    for (const std::string& a : kPack)
        r += " " + a;
    return r + "; plain, and a copy of each encrypted as -p<password> -mhe=on lays it out";
}

} // namespace

// The archives are kept in the folder given (the build's bench-fixtures) for the next run; without
// one they are made in the temporary folder and removed. With --fixtures-only it makes them and
// stops.
int main(int argc, char** argv) {
    const FixtureRun run = fixture_run(argc, argv, "kesra-bench-7z");
    const double scale = run.scale;
    const fs::path& tmp = run.tmp;
    const Corpora corpora = kept_corpora(run);
    const fs::path kept = kept_fixtures(run, "7z", recipe(scale), [&](const fs::path& dir) {
        const fs::path one = tmp / "src-one" / "one.txt";
        fs::create_directories(one.parent_path());
        Rng rng{0x6b657372613737ULL};
        write_file(one, 1000, true, rng, make_words(rng));
        // The large set, the slowest to pack by far, first; the copies are encrypted as each is made.
        const std::pair<const char*, fs::path> sets[] = {
            {"large", corpora.large}, {"small", corpora.small}, {"one", one}};
        std::vector<pid_t> packing;
        for (const auto& [stem, input] : sets)
            packing.push_back(start_pack(dir / (std::string(stem) + ".7z"), input));
        for (std::size_t i = std::size(sets); i-- > 0;) {
            const std::string stem = sets[i].first;
            reap(packing[i], "7zz a");
            sevenz_copy::encrypted_copy(dir / (stem + ".7z"), dir / (stem + "-aes.7z"), kPassword);
        }
        std::error_code ec;
        fs::remove_all(tmp / "src-one", ec);
    });
    std::printf("bench_extract_7z: scale %.2f, temp %s, archives in %s\n", scale, tmp.c_str(), kept.c_str());
    std::fflush(stdout);
    std::error_code ec;
    if (run.only) {
        fs::remove_all(tmp, ec);
        return 0;
    }

    const fs::path data = tmp / "data";
    setup_data_dir(data);
    bench_decoding("large files, LZMA2", kept / "large.7z", false, 1);
    bench_decoding("large files, LZMA2 and AES-256", kept / "large-aes.7z", true, 1);
    bench_decoding("small files, LZMA2", kept / "small.7z", false, 3);
    bench_archive("large files, LZMA2", tmp, data, kept / "large.7z", false, kLargeRounds, Runs::by_turns, 1.1);
    bench_archive("large files, LZMA2 and AES-256, encrypted headers", tmp, data, kept / "large-aes.7z", true,
                  kLargeRounds, Runs::by_turns, 1.1);
    // Many small files: decoded on a thread of its own, written on the pool.
    bench_archive("small files, LZMA2", tmp, data, kept / "small.7z", false, kSmallRounds, Runs::one_after_other, 0.6);
    bench_archive("small files, LZMA2 and AES-256, encrypted headers", tmp, data, kept / "small-aes.7z", true,
                  kSmallRounds, Runs::one_after_other, 0.6);
    // The key stretching: our reader opening a one-file archive with encrypted headers (the
    // stretching, then one small header to decrypt), against `7zz t` of that archive less `7zz t`
    // of the same file in the clear (its start and the rest of its work).
    const double ours = best_open(kept / "one-aes.7z");
    double seven_aes = 1e30, seven_plain = 1e30;
    for (int i = 0; i < kStretchTries; ++i) {
        seven_aes = std::min(seven_aes, seven_zip_test(kept / "one-aes.7z", true));
        seven_plain = std::min(seven_plain, seven_zip_test(kept / "one.7z", false));
    }
    const double seven = seven_aes - seven_plain;
    std::printf("\nkey stretching (2^19 rounds): ours %.1f ms, 7zz %.1f ms, %.2fx (aim <= 1.0x: %s)\n", ours * 1000,
                seven * 1000, ours / seven, ours <= seven ? "met" : "MISSED");
    std::printf("aim: extract 7z, key stretching %.2fx 7zz (aim <= 1.00x) %s\n", ours / seven,
                ours <= seven ? "met" : "MISSED");

    fs::remove_all(tmp, ec);
    return 0;
}
