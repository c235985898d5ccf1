// What the benchmarks share: the two generated corpora (about 1 GiB of text and random data in a
// few hundred files, and 20,000 small files in nested folders), timing, peak memory of a child,
// and a data directory whose portable key is sealed with an empty passphrase.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/ledger_recovery.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/secret_store.hpp"

namespace kesra::bench {

namespace fs = std::filesystem;

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s += 0x9e3779b97f4a7c15ULL;
        std::uint64_t x = s;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// A vocabulary of made-up words, so the text compresses about as well as prose does.
inline std::vector<std::string> make_words(Rng& rng) {
    static constexpr char kLetters[] = "etaoinshrdlucmfwypvbgkjqxz";
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        const std::uint64_t len = 2 + rng.below(9);
        for (std::uint64_t j = 0; j < len; ++j)
            w += kLetters[std::min<std::uint64_t>(rng.below(26), rng.below(26))];
        words.push_back(std::move(w));
    }
    return words;
}

inline void write_file(const fs::path& path, std::uint64_t size, bool text, Rng& rng,
                       const std::vector<std::string>& words) {
    std::ofstream out(path, std::ios::binary);
    if (!out)
        die("cannot create " + path.string());
    std::string buf;
    std::uint64_t left = size;
    while (left > 0) {
        const std::uint64_t chunk = std::min<std::uint64_t>(left, 1 << 20);
        buf.clear();
        if (text) {
            while (buf.size() < chunk) {
                const std::uint64_t n = 4 + rng.below(12);
                for (std::uint64_t i = 0; i < n; ++i) {
                    buf += words[rng.below(words.size())];
                    buf += i + 1 == n ? '\n' : ' ';
                }
            }
            buf.resize(chunk);
        } else {
            buf.resize(chunk);
            for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
                const std::uint64_t v = rng.next();
                std::memcpy(buf.data() + i, &v, 8);
            }
        }
        out.write(buf.data(), static_cast<std::streamsize>(chunk));
        left -= chunk;
    }
    if (!out.flush())
        die("cannot write " + path.string());
}

// Two of three files are text, one random; sizes spread from a quarter to twice the mean.
inline std::uint64_t make_large_corpus(const fs::path& root, double scale, Rng& rng,
                                       const std::vector<std::string>& words) {
    const std::uint64_t total = static_cast<std::uint64_t>(scale * static_cast<double>(1ULL << 30));
    const int files = std::max(3, static_cast<int>(300 * std::min(1.0, scale * 2)));
    const std::uint64_t mean = total / static_cast<std::uint64_t>(files);
    std::uint64_t written = 0;
    for (int i = 0; i < files; ++i) {
        const fs::path dir = root / ("part" + std::to_string(i % 7));
        fs::create_directories(dir);
        std::uint64_t size = mean / 4 + rng.below(mean * 7 / 4 + 1);
        if (i + 1 == files)
            size = total > written ? total - written : 0;
        size = std::min(size, total - std::min(total, written));
        write_file(dir / ("file" + std::to_string(i) + (i % 3 == 2 ? ".bin" : ".txt")), size, i % 3 != 2, rng, words);
        written += size;
    }
    return written;
}

// Small files, 200 bytes to 4 KiB, mostly text, in folders three deep.
inline std::uint64_t make_small_corpus(const fs::path& root, double scale, Rng& rng,
                                       const std::vector<std::string>& words) {
    const int files = std::max(100, static_cast<int>(20000 * scale));
    std::uint64_t written = 0;
    for (int i = 0; i < files; ++i) {
        const fs::path dir = root / ("a" + std::to_string(i % 10)) / ("b" + std::to_string((i / 10) % 10)) /
                             ("c" + std::to_string((i / 100) % 20));
        fs::create_directories(dir);
        const std::uint64_t size = 200 + rng.below(4096 - 200);
        write_file(dir / ("f" + std::to_string(i) + ".txt"), size, i % 8 != 0, rng, words);
        written += size;
    }
    return written;
}

// KESRA_BENCH_SCALE, a number in (0, 16]; `unset` without it.
inline double bench_scale(double unset = 1.0) {
    const char* s = std::getenv("KESRA_BENCH_SCALE");
    if (!s)
        return unset;
    const double scale = std::atof(s);
    if (!(scale > 0 && scale <= 16))
        die("KESRA_BENCH_SCALE must be a number in (0, 16]");
    return scale;
}

// A fresh folder below the temporary one, "<stem>-XXXXXX".
inline fs::path bench_temp_dir(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        die("mkdtemp");
    return pattern;
}

// What the corpora above are made of; changed whenever their generator changes, so that fixtures
// made from them are made again.
constexpr const char* kCorpusRecipe = "corpora 1: 4000 words, 300 large files, 20000 small files";

// The recipe of the corpora made from `seed` at `scale`, which a fixture's own recipe starts with.
inline std::string corpus_recipe(std::uint64_t seed, double scale) {
    return std::string(kCorpusRecipe) + "; seed " + std::to_string(seed) + "; scale " + std::to_string(scale);
}

// KESRA_BENCH_SINGLE=1 also times the peers single-threaded where they can be, a figure no aim
// needs: those turns are the slowest of a run.
inline bool single_threaded_peers() {
    const char* s = std::getenv("KESRA_BENCH_SINGLE");
    return s != nullptr && std::strcmp(s, "1") == 0;
}

// FNV-1a, as sixteen hex digits: a fixture folder's name for its recipe.
inline std::string recipe_digest(const std::string& recipe) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char c : recipe) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// A fixture program's run: its arguments "[FIXTURES] [--fixtures-only]" (the latter to make the
// fixtures and stop), its scale and a fresh temporary folder.
struct FixtureRun {
    fs::path root;
    bool only = false;
    double scale = 1;
    fs::path tmp;
};
inline FixtureRun fixture_run(int argc, char** argv, const std::string& temp_stem) {
    FixtureRun run;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixtures-only") == 0)
            run.only = true;
        else
            run.root = argv[i];
    }
    if (run.only && run.root.empty())
        die("--fixtures-only needs the fixtures folder");
    run.scale = bench_scale();
    run.tmp = bench_temp_dir(temp_stem);
    return run;
}

// A set of fixtures kept in the run's root (the build's bench-fixtures) as "<kind>-scale-<scale>-
// <digest of recipe>", made by `make(folder)` when missing. A changed recipe gets a new folder and
// the older ones of that kind and scale go; a set is made under a ".part" name and renamed when
// whole, so that a run stopped half way leaves nothing a later run takes for made. With no root
// the set is made below the temporary folder.
template <class Make>
fs::path kept_fixtures(const FixtureRun& run, const std::string& kind, const std::string& recipe, Make make) {
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", run.scale);
    const std::string stem = kind + "-scale-" + scale;
    const auto made_in = [&](const fs::path& dir) {
        std::printf("%s: making the fixtures in %s\n", program_invocation_short_name, dir.c_str());
        std::fflush(stdout);
        make(dir);
    };
    if (run.root.empty()) {
        const fs::path dir = run.tmp / stem;
        fs::create_directories(dir);
        made_in(dir);
        return dir;
    }
    // Absolute: the tools that make them may run from another folder.
    const fs::path base = fs::absolute(run.root);
    fs::create_directories(base);
    const std::string name = stem + "-" + recipe_digest(recipe);
    const fs::path dir = base / name;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec)) {
        const std::string other = e.path().filename().string();
        if (other != name && (other == stem || other.rfind(stem + "-", 0) == 0))
            fs::remove_all(e.path(), ec);
    }
    if (fs::is_directory(dir))
        return dir;
    fs::path part = dir;
    part += ".part";
    fs::remove_all(part, ec);
    fs::create_directories(part);
    std::ofstream(part / "recipe") << recipe << '\n';
    made_in(part);
    fs::rename(part, dir, ec);
    if (ec)
        die("cannot rename " + part.string() + ": " + ec.message());
    return dir;
}

// The two corpora, made once from one seed for every benchmark that packs or compresses them and
// kept beside their fixtures as "corpora-scale-<scale>-<digest>" (with no root, below the
// temporary folder). Fixture programs run side by side: the first to come makes them while the
// others wait on a lock beside them, then all read the same files.
struct Corpora {
    fs::path large;
    fs::path small;
    std::uint64_t large_bytes = 0;
    std::uint64_t small_bytes = 0;
};
constexpr std::uint64_t kCorpusSeed = 0x6b657372615a4950ULL;
inline Corpora kept_corpora(const FixtureRun& run) {
    int lock = -1;
    if (!run.root.empty()) {
        fs::create_directories(run.root);
        lock = ::open((run.root / ".corpora.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock < 0 || flock(lock, LOCK_EX) != 0)
            die("cannot lock " + (run.root / ".corpora.lock").string());
    }
    const fs::path dir = kept_fixtures(run, "corpora", corpus_recipe(kCorpusSeed, run.scale), [&](const fs::path& d) {
        Rng rng{kCorpusSeed};
        const auto words = make_words(rng);
        const std::uint64_t large_bytes = make_large_corpus(d / "src-large" / "large", run.scale, rng, words);
        const std::uint64_t small_bytes = make_small_corpus(d / "src-small" / "small", run.scale, rng, words);
        std::ofstream(d / "bytes") << large_bytes << ' ' << small_bytes << '\n';
    });
    if (lock >= 0)
        ::close(lock); // the lock goes with it
    Corpora c{dir / "src-large" / "large", dir / "src-small" / "small"};
    if (!(std::ifstream(dir / "bytes") >> c.large_bytes >> c.small_bytes))
        die("no sizes in " + dir.string());
    return c;
}

struct Run {
    double seconds = 0;
    long maxrss_kib = 0;
    std::uint64_t bytes = 0;
    long open_peak_kib = 0; // ours: the peak of unlocking the key store and opening the ledger
    long job_peak_kib = 0;  // ours: the peak of the job alone, after the opening
    double cpu_seconds = 0; // user and system time of the work measured
};

// A "Name:   N kB" line of /proc/self/status, in KiB; 0 when missing.
inline long status_kib(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) == 0)
            return std::atol(line.c_str() + n);
    }
    return 0;
}

inline double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits for the child and takes what it used; a failed child ends the bench.
inline rusage reap_usage(pid_t pid, const char* what) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        die(std::string("wait4 failed for ") + what);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(std::string(what) + " failed");
    return usage;
}

// Waits for the child and takes its peak memory; a failed child ends the bench.
inline long reap(pid_t pid, const char* what) {
    return reap_usage(pid, what).ru_maxrss;
}

// User and system time of a usage, in seconds.
inline double cpu_seconds(const rusage& u) {
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Starts argv in a child, in `cwd` when given; `in_child`, when given, runs in the child first.
inline pid_t spawn_tool(std::vector<std::string> args, const fs::path& cwd = {}, void (*in_child)() = nullptr) {
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        if (in_child)
            in_child();
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// A tool's run in a child: its wall time and peak memory; a failed run ends the bench.
inline Run run_tool(std::vector<std::string> args, const std::string& what, const fs::path& cwd = {}) {
    const double start = now_seconds();
    const pid_t pid = spawn_tool(std::move(args), cwd);
    Run run;
    run.maxrss_kib = reap(pid, what.c_str());
    run.seconds = now_seconds() - start;
    return run;
}

// What a child of ours sends back: the time and count of its work, the peak of opening the ledger
// and the peak of the work alone.
struct ChildFigures {
    double seconds = 0;
    std::uint64_t count = 0;
    long open_peak_kib = 0;
    long job_peak_kib = 0;
    double cpu_seconds = 0;
};

// Stops this child (SIGSTOP) until its parent lets it go on. In a process group of its own: in its
// parent's, stopped, it would be hung up when that group loses its shell (a bench started in the
// background by a shell that has ended since).
inline void stop_for_turn() {
    setpgid(0, 0);
    raise(SIGSTOP);
}

// A child of ours at work, whose figures come back through `figures`.
struct Child {
    pid_t pid = -1;
    int figures = -1;
    const char* what = "";
};

// Starts `body` in a child; finish_child takes the figures it answers.
template <class Body> Child start_in_child(const char* what, Body body) {
    int fds[2];
    if (pipe(fds) != 0)
        die("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        close(fds[0]);
        const std::optional<ChildFigures> figures = body();
        if (!figures)
            _exit(5);
        if (write(fds[1], &*figures, sizeof *figures) != sizeof *figures)
            _exit(6);
        _exit(0);
    }
    close(fds[1]);
    return Child{pid, fds[0], what};
}

// Waits for the figures the child answers and takes its whole peak (wait4); a child that answered
// none ends the bench.
inline Run finish_child(const Child& child) {
    ChildFigures figures;
    const bool got = read(child.figures, &figures, sizeof figures) == sizeof figures;
    close(child.figures);
    const char* what = child.what;
    Run run;
    run.maxrss_kib = reap(child.pid, what);
    if (!got)
        die(std::string("no figures from ") + what);
    run.seconds = figures.seconds;
    run.bytes = figures.count;
    run.open_peak_kib = figures.open_peak_kib;
    run.job_peak_kib = figures.job_peak_kib;
    run.cpu_seconds = figures.cpu_seconds;
    return run;
}

// Runs `body` in a child and waits for its figures, as start_in_child and finish_child.
template <class Body> Run run_in_child(const char* what, Body body) {
    return finish_child(start_in_child(what, body));
}

// One job of ours started in a child, as the program runs it: the ledger of `data` opened first
// with its portable key (once per program run, not per job: the peak then starts afresh), then
// `job(context)`, which answers what it counts, or nothing when it failed (after saying why). The
// job's time and CPU time (all its threads) come back with what it counted (finish_child). With
// `stop_first` the child stops itself (SIGSTOP) once the ledger is open, for a parent that lets it
// go on when its turn comes.
template <class Job>
Child start_ours_in_child(const fs::path& data, const char* what, Job job, bool stop_first = false) {
    return start_in_child(what, [&]() -> std::optional<ChildFigures> {
        auto store = std::make_shared<PortableKeyStore>(data);
        if (!portable_unlock(*store, SecretString()).ok())
            _exit(2);
        auto context = ledger_recover_interrupted(data, store);
        if (!context.ok()) {
            std::fprintf(stderr, "ledger: %s\n", context.error().message().c_str());
            _exit(3);
        }
        ChildFigures figures;
        figures.open_peak_kib = status_kib("VmHWM:");
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        if (stop_first)
            stop_for_turn();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const double start = now_seconds();
        const std::optional<std::uint64_t> count = job(*context);
        if (!count)
            return std::nullopt;
        figures.seconds = now_seconds() - start;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        figures.cpu_seconds = cpu_seconds(after) - cpu_seconds(before);
        figures.count = *count;
        figures.job_peak_kib = status_kib("VmHWM:");
        return figures;
    });
}

// start_ours_in_child, waited for.
template <class Job> Run run_ours_in_child(const fs::path& data, const char* what, Job job) {
    return finish_child(start_ours_in_child(data, what, job));
}

// The data dir gets a portable key store whose key is sealed with an empty passphrase.
inline void setup_data_dir(const fs::path& data) {
    fs::create_directories(data);
    std::array<std::uint8_t, 32> key{};
    if (!crypto::random_bytes(key).ok())
        die("random_bytes");
    auto sealed = seal_with_passphrase(SealedMagic::portable_key, key, SecretString());
    if (!sealed.ok())
        die("seal: " + sealed.error().message());
    if (!portable_key_write(data / "kesra.key", *sealed).ok())
        die("cannot write kesra.key");
}

} // namespace kesra::bench
