// PBKDF2 as the archives use it, against OpenSSL's own PKCS5_PBKDF2_HMAC on the same work:
// WinZip AES-256 (HMAC-SHA1, 1000 iterations, 66 bytes: four blocks), the SHA-256 form (32 bytes)
// and RAR 5's staged run (2^15 iterations read at three points). Prints iterations per second
// and the ratio ours / OpenSSL (above 1 is faster).
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "kesra/crypto.hpp"

namespace {

using namespace kesra;

constexpr std::string_view kPassword = "bench-Pbkdf2-pw-2026";
constexpr std::array<std::uint8_t, 16> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Best of five runs, in seconds per call.
double best_of(int calls, const std::function<void()>& f) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            f();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count() / calls);
    }
    return best;
}

void ensure(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_pbkdf2: %s failed\n", what);
        std::exit(1);
    }
}

void openssl(const EVP_MD* md, std::uint32_t iterations, std::span<std::uint8_t> out) {
    ensure(PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), kSalt.data(),
                             static_cast<int>(kSalt.size()), static_cast<int>(iterations), md,
                             static_cast<int>(out.size()), out.data()) == 1,
           "PKCS5_PBKDF2_HMAC");
}

void report(const char* name, double iterations_per_call, int calls, const std::function<void()>& ours,
            const std::function<void()>& theirs) {
    const double a = best_of(calls, ours), b = best_of(calls, theirs);
    std::printf("%-34s ours %8.2f M it/s   OpenSSL %8.2f M it/s   ratio %.2f\n", name,
                iterations_per_call / a / 1e6, iterations_per_call / b / 1e6, b / a);
}

} // namespace

int main() {
    const double scale = std::getenv("KESRA_BENCH_SCALE") ? std::atof(std::getenv("KESRA_BENCH_SCALE")) : 1.0;
    const auto calls = [&](int n) { return std::max(1, static_cast<int>(n * scale)); };
    const crypto::Bytes password = crypto::as_bytes(kPassword);

    std::array<std::uint8_t, 66> zip{};
    report("HMAC-SHA1, 1000 it, 66 bytes", 4 * 1000.0, calls(400),
           [&] { ensure(crypto::pbkdf2(crypto::Hash::sha1, password, kSalt, 1000, zip).ok(), "pbkdf2 sha1"); },
           [&] { openssl(EVP_sha1(), 1000, zip); });

    std::array<std::uint8_t, 32> one{};
    report("HMAC-SHA256, 32768 it, 32 bytes", 32768.0, calls(30),
           [&] { ensure(crypto::pbkdf2(crypto::Hash::sha256, password, kSalt, 32768, one).ok(), "pbkdf2 sha256"); },
           [&] { openssl(EVP_sha256(), 32768, one); });

    // RAR 5: one run read after n, n + 16 and n + 32 iterations; OpenSSL needs three runs for it.
    const std::array<std::uint32_t, 3> counts = {32768, 32768 + 16, 32768 + 32};
    std::array<std::uint8_t, 96> staged{};
    report("HMAC-SHA256 stages, RAR 5 (2^15)", 32768.0 + 32, calls(30),
           [&] { ensure(crypto::pbkdf2_sha256_stages(password, kSalt, counts, staged).ok(), "pbkdf2 stages"); },
           [&] {
               for (std::size_t i = 0; i < counts.size(); ++i)
                   openssl(EVP_sha256(), counts[i], std::span(staged).subspan(32 * i, 32));
           });
    return 0;
}
