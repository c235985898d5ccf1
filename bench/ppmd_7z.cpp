// The 7z reader's PPMd decoding against `7zz t -mmt=1` (which decodes and checks without writing)
// on 7z archives of made-up text, at a small order and model and at a deep order and a large model:
// the context model and its sub-allocator are all the work there is. Ours reads every entry to its
// end in the process itself; both run three rounds in turns and the best times are compared. Ours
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

} // namespace

int main() {
    const fs::path tmp = bench_temp_dir("bench-ppmd");
    Rng rng{0x5eed'99d0ULL};
    const auto words = make_words(rng);
    const auto bytes = static_cast<std::uint64_t>(bench_scale() * (32 << 20));
    write_file(tmp / "text.txt", bytes, true, rng, words);
    for (const Setting& s : kSettings) {
        const fs::path archive = tmp / "text.7z";
        fs::remove(archive);
        run_tool({"7zz", "a", "-t7z", s.method, "-mmt=1", "-bd", "-bso0", "-bsp0", archive.string(), "text.txt"},
                 "7zz a", tmp);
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
