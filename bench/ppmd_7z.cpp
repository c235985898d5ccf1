// The 7z reader's PPMd decoding against `7zz t -mmt=1` (which decodes and checks without writing)
// on 7z archives of made-up text (kept with the other fixtures), at a small order and model and at a
// deep order and a large model: the context model and its sub-allocator are all the work there is.
// Ours reads every entry to its end in the process itself; both run three rounds in turns and the best times are compared. Ours
// also says its best processor time, which a machine busy with other work changes less.
// KESRA_BENCH_SCALE (default 1.0, 32 MiB of text) scales the text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/sevenz/reader.hpp"
#include "bench_support.hpp"

namespace {

using namespace kesra;
using namespace kesra::bench;
namespace fs = std::filesystem;

constexpr int kRounds = 3;

struct Setting {
    const char* name;
    const char* method;
};
const Setting kSettings[] = {{"order 6, 16 MiB", "-m0=PPMd:o=6:mem=16m"},
                             {"order 32, 192 MiB", "-m0=PPMd:o=32:mem=192m"}};

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Times {
    double wall = 0, cpu = 0;
};

// Every entry of `archive` read to its end; the wall and processor times.
Times decode_ours(const fs::path& archive, std::uint64_t expect) {
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open " + archive.string());
    const double start = now_seconds(), start_cpu = cpu_now();
    const auto size = static_cast<std::uint64_t>(fs::file_size(archive));
    auto opened = sevenz::Archive::open(fd, 0, size, nullptr, sevenz::Limits{});
    if (!opened.ok())
        die("open: " + opened.error().message());
    std::vector<std::uint8_t> buf(1 << 16);
    std::uint64_t total = 0;
    const CancelFlag cancel{false};
    auto walked = (*opened)->walk(
        [&](const sevenz::Entry&, sevenz::EntryData& entry) -> Result<bool> {
            for (;;) {
                KESRA_TRY_ASSIGN(n, entry.read(buf));
                if (n == 0)
                    return true;
                total += n;
            }
        },
        cancel);
    const Times times{now_seconds() - start, cpu_now() - start_cpu};
    ::close(fd);
    if (!walked.ok())
        die("walk: " + walked.error().message());
    if (total != expect)
        die("decoded " + std::to_string(total) + " bytes, not " + std::to_string(expect));
    return times;
}

std::string archive_name(std::size_t setting) {
    return "text-" + std::to_string(setting) + ".7z";
}

// What the archives are made of, all of it: a change makes them again.
std::string recipe(std::uint64_t seed, std::uint64_t bytes) {
    std::string r = std::string(kCorpusRecipe) + "; text of " + std::to_string(bytes) + " bytes from seed " +
                    std::to_string(seed) + "; packed by 7zz a -t7z -mmt=1 with";
    for (const Setting& s : kSettings)
        r += std::string(" ") + s.method;
    return r;
}

} // namespace

// The archives are kept in the folder given (the build's bench-fixtures) for the next run; without
// one they are made in the temporary folder and removed. With --fixtures-only it makes them and
// stops.
int main(int argc, char** argv) {
    const FixtureRun run = fixture_run(argc, argv, "bench-ppmd");
    const fs::path& tmp = run.tmp;
    constexpr std::uint64_t kSeed = 0x5eed'99d0ULL;
    const auto bytes = static_cast<std::uint64_t>(run.scale * (32 << 20));
    const fs::path kept = kept_fixtures(run, "ppmd", recipe(kSeed, bytes), [&](const fs::path& dir) {
        Rng rng{kSeed};
        const auto words = make_words(rng);
        write_file(tmp / "text.txt", bytes, true, rng, words);
        // The two settings pack side by side, each on one thread.
        std::vector<pid_t> packing;
        for (std::size_t i = 0; i < std::size(kSettings); ++i)
            packing.push_back(spawn_tool({"7zz", "a", "-t7z", kSettings[i].method, "-mmt=1", "-bd", "-bso0", "-bsp0",
                                          (dir / archive_name(i)).string(), "text.txt"},
                                         tmp));
        for (const pid_t pid : packing)
            reap(pid, "7zz a");
        fs::remove(tmp / "text.txt");
    });
    if (run.only) {
        fs::remove_all(tmp);
        return 0;
    }
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        const Setting& s = kSettings[i];
        const fs::path archive = kept / archive_name(i);
        double ours = 1e9, ours_cpu = 1e9, peer = 1e9;
        for (int r = 0; r < kRounds; ++r) {
            const Times t = decode_ours(archive, bytes);
            ours = std::min(ours, t.wall);
            ours_cpu = std::min(ours_cpu, t.cpu);
            peer = std::min(
                peer, run_tool({"7zz", "t", "-mmt=1", "-bd", "-bso0", "-bsp0", archive.string()}, "7zz t").seconds);
        }
        std::printf("PPMd %s, on %.0f MiB of text: ours %.3f s (%.1f MiB/s, processor %.3f s), 7zz t %.3f s, "
                    "ratio %.2f\n",
                    s.name, static_cast<double>(bytes) / (1 << 20), ours, static_cast<double>(bytes) / (1 << 20) / ours,
                    ours_cpu, peer, ours / peer);
        std::fflush(stdout);
    }
    fs::remove_all(tmp);
    return 0;
}
