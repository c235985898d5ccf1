// The extract job against `7zz x -mmt=1` on 7z archives: the two benchmark corpora packed by 7zz
// as LZMA2, once plain and once encrypted with encrypted headers. Ours runs through extract_run
// with the typed password, on a ledger opened as the programs open it; both run in children of
// their own, interleaved over five rounds. Prints the best wall times, their ratio and our peak
// memory. Then the key stretching alone, best of many tries. The aims: at most 1.1x the time of
// 7zz (the decoding is liblzma's for us), and key stretching no slower than 7zz's.
// KESRA_BENCH_SCALE (default 1.0) scales both corpora down for a quick run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>

#include "archive/sevenz/reader.hpp"
#include "bench_support.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/extract.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/ledger_recovery.hpp"

namespace {

using namespace kesra;
using namespace kesra::bench;
namespace fs = std::filesystem;

constexpr const char* kPassword = "bench-SevenZip-pw-2026";
constexpr int kRounds = 5;
// The key stretching takes milliseconds: many tries, the best of each kept, against the noise.
constexpr int kStretchTries = 40;

// Ours in a child; the job's own time (ledger opening not included) comes back through a pipe.
Run run_ours(const fs::path& data, const fs::path& archive, const fs::path& dest, bool encrypted) {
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
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const double start = now_seconds();
        ExtractOptions o;
        o.archive = archive;
        o.dest = dest;
        o.flat = true;
        if (encrypted)
            o.password = SecretString(std::string_view(kPassword));
        o.save_password = PasswordSaveMode::never;
        NullJobReporter reporter;
        const CancelFlag cancel{false};
        auto report = extract_run(context->ledger, std::move(o), ArchiveFormat::seven_zip, self_extractor_start,
                                  reporter, cancel);
        if (!report.ok()) {
            std::fprintf(stderr, "extract: %s\n", report.error().message().c_str());
            _exit(5);
        }
        const double seconds = now_seconds() - start;
        const std::uint64_t bytes = report->bytes;
        if (write(fds[1], &seconds, sizeof seconds) != sizeof seconds ||
            write(fds[1], &bytes, sizeof bytes) != sizeof bytes)
            _exit(6);
        _exit(0);
    }
    close(fds[1]);
    Run run;
    const bool got = read(fds[0], &run.seconds, sizeof run.seconds) == sizeof run.seconds &&
                     read(fds[0], &run.bytes, sizeof run.bytes) == sizeof run.bytes;
    close(fds[0]);
    run.maxrss_kib = reap(pid, "extract_run");
    if (!got)
        die("no figures from extract_run");
    return run;
}

Run run_7zz(const fs::path& archive, const fs::path& dest, bool encrypted) {
    std::vector<std::string> args = {"7zz", "x", "-mmt=1", "-bd", "-bso0", "-bsp0", "-o" + dest.string()};
    if (encrypted)
        args.push_back(std::string("-p") + kPassword);
    args.push_back(archive.string());
    const double start = now_seconds();
    const pid_t pid = spawn_tool(args);
    Run run;
    run.maxrss_kib = reap(pid, "7zz x");
    run.seconds = now_seconds() - start;
    return run;
}

void pack(const fs::path& archive, const fs::path& input, const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"7zz", "a", "-t7z", "-m0=LZMA2", "-mx=5", "-mmt=3", "-bd", "-bso0", "-bsp0"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(archive.string());
    args.push_back(input.filename().string());
    reap(spawn_tool(args, input.parent_path()), "7zz a");
}

void bench_archive(const char* name, const fs::path& tmp, const fs::path& data, const fs::path& archive, bool encrypted,
                   double aim) {
    Run best_ours, best_7zz;
    best_ours.seconds = best_7zz.seconds = 1e30;
    long peak = 0;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path ours_dest = tmp / "x-ours";
        const fs::path seven_dest = tmp / "x-7zz";
        fs::remove_all(ours_dest);
        fs::remove_all(seven_dest);
        fs::create_directories(ours_dest);
        const Run ours = run_ours(data, archive, ours_dest, encrypted);
        const Run seven = run_7zz(archive, seven_dest, encrypted);
        peak = std::max(peak, ours.maxrss_kib);
        if (ours.seconds < best_ours.seconds)
            best_ours = ours;
        if (seven.seconds < best_7zz.seconds)
            best_7zz = seven;
    }
    const double ratio = best_ours.seconds / best_7zz.seconds;
    std::printf("\n%s: %.1f MiB out of an archive of %.1f MiB\n", name,
                static_cast<double>(best_ours.bytes) / (1 << 20),
                static_cast<double>(fs::file_size(archive)) / (1 << 20));
    std::printf("  ours        %8.3f s  peak %.1f MiB\n", best_ours.seconds, static_cast<double>(peak) / 1024);
    std::printf("  7zz x -mmt=1 %7.3f s  peak %.1f MiB\n", best_7zz.seconds,
                static_cast<double>(best_7zz.maxrss_kib) / 1024);
    std::printf("  time ours/7zz %.2fx (aim <= %.1fx: %s)\n", ratio, aim, ratio <= aim ? "met" : "MISSED");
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

double seven_zip_test(const fs::path& archive, bool encrypted) {
    std::vector<std::string> args = {"7zz", "t", "-bd", "-bso0", "-bsp0"};
    if (encrypted)
        args.push_back(std::string("-p") + kPassword);
    args.push_back(archive.string());
    const double start = now_seconds();
    reap(spawn_tool(args), "7zz t");
    return now_seconds() - start;
}

// Packs once into `kept`: a run stopped half way leaves only a ".part".
void pack_kept(const fs::path& archive, const fs::path& input, const std::vector<std::string>& switches) {
    if (fs::exists(archive))
        return;
    fs::path part = archive;
    part += ".part";
    fs::remove(part);
    pack(part, input, switches);
    fs::rename(part, archive);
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
    std::string pattern = (fs::temp_directory_path() / "kesra-bench-7z-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        die("mkdtemp");
    const fs::path tmp = pattern;
    char scale_name[32];
    std::snprintf(scale_name, sizeof scale_name, "7z-scale-%g", scale);
    // Absolute: 7zz packs from inside the corpus folder.
    const fs::path kept = argc > 1 ? fs::absolute(argv[1]) / scale_name : tmp;
    fs::create_directories(kept);
    Rng rng{0x6b657372613737ULL};
    const auto words = make_words(rng);
    std::printf("bench_extract_7z: scale %.2f, temp %s, archives in %s\n", scale, tmp.c_str(), kept.c_str());
    std::fflush(stdout);

    const fs::path data = tmp / "data";
    setup_data_dir(data);
    const std::vector<std::string> names = {"large.7z", "large-aes.7z", "small.7z", "small-aes.7z", "one.7z",
                                            "one-aes.7z"};
    const bool made = std::all_of(names.begin(), names.end(), [&](const std::string& n) { return fs::exists(kept / n); });
    const std::string pw = std::string("-p") + kPassword;
    if (!made) {
        const fs::path large = tmp / "src-large" / "large";
        const fs::path small = tmp / "src-small" / "small";
        make_large_corpus(large, scale, rng, words);
        make_small_corpus(small, scale, rng, words);
        const fs::path one = tmp / "src-one" / "one.txt";
        fs::create_directories(one.parent_path());
        write_file(one, 1000, true, rng, words);
        pack_kept(kept / "large.7z", large, {});
        pack_kept(kept / "large-aes.7z", large, {pw, "-mhe=on"});
        pack_kept(kept / "small.7z", small, {});
        pack_kept(kept / "small-aes.7z", small, {pw, "-mhe=on"});
        pack_kept(kept / "one.7z", one, {});
        pack_kept(kept / "one-aes.7z", one, {pw, "-mhe=on"});
        std::error_code ec;
        fs::remove_all(tmp / "src-large", ec);
        fs::remove_all(tmp / "src-small", ec);
    }

    bench_archive("large files, LZMA2", tmp, data, kept / "large.7z", false, 1.1);
    bench_archive("large files, LZMA2 and AES-256, encrypted headers", tmp, data, kept / "large-aes.7z", true, 1.1);
    bench_archive("small files, LZMA2", tmp, data, kept / "small.7z", false, 1.1);
    bench_archive("small files, LZMA2 and AES-256, encrypted headers", tmp, data, kept / "small-aes.7z", true, 1.1);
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

    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
