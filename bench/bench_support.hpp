// What the benchmarks share: the two generated corpora (about 1 GiB of text and random data in a
// few hundred files, and 20,000 small files in nested folders), timing, peak memory of a child,
// and a data directory whose portable key is sealed with an empty passphrase.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesra/crypto.hpp"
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

struct Run {
    double seconds = 0;
    long maxrss_kib = 0;
    std::uint64_t bytes = 0;
    long open_peak_kib = 0; // ours: the peak of unlocking the key store and opening the ledger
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
