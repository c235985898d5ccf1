/*
 * Generates random passwords, checks hand-typed ones and estimates how long guessing one would
 * take. Generation draws characters through RandomPool and draw_char and starts over until each
 * chosen class is present. For the estimates, strength_crack_time turns bits into times at two
 * guess rates; password_strength takes its bits from zxcvbn, while password_generated_bits works
 * them out from length and alphabet size.
 */
#include "kesra/password.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <zxcvbn.h>

#include "kesra/crypto.hpp"

namespace kesra {
namespace {

constexpr std::string_view kLowerAll = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kLowerClear = "abcdefghijkmnpqrstuvwxyz";
constexpr std::string_view kUpperAll = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kUpperClear = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigitsAll = "0123456789";
constexpr std::string_view kDigitsClear = "23456789";
constexpr std::string_view kSymbols = "-_!#%+=?";

constexpr std::uint64_t kMinLength = 8;
constexpr std::uint64_t kMaxLength = 64;

constexpr double kLog10Of2 = 0.3010299956639812;
// Guesses per second as logarithms, so that dividing by the rate becomes a subtraction.
constexpr double kLog10Gpu1 = 7.477121254719663;   // log10(3e7)
constexpr double kLog10Gpu100 = 9.477121254719663; // log10(3e9)
constexpr double kLog10Year = 7.499103967085228;   // log10(31,557,600)
// 365.25 days of 86,400 seconds.
constexpr double kSecondsPerYear = 31557600.0;

// Indexed by the value of CrackUnit, so the order must match the enum.
constexpr std::array<std::string_view, 8> kUnitNames = {"instant", "seconds", "minutes",    "hours",
                                                        "days",    "years",   "many_years", "impossible"};

// Random bytes fetched 64 at a time and handed out one by one; wiped when dropped.
class RandomPool {
public:
    RandomPool() : buf_(kBlock) {}

    Result<std::uint8_t> next() {
        if (pos_ == buf_.size()) {
            const Status filled = crypto::random_bytes(buf_.span());
            if (!filled.ok()) {
                const IoError* io = filled.error().cause();
                return CoreError::internal("OS random source failed: " +
                                           (io ? io->text() : filled.error().message()));
            }
            pos_ = 0;
        }
        const std::uint8_t b = buf_[pos_];
        // Cleared once handed out, so the pool holds no byte that is already part of a password.
        buf_[pos_++] = 0;
        return b;
    }

private:
    static constexpr std::size_t kBlock = 64;
    SecretBytes buf_;
    // Starting at the end makes the first next() fetch a block.
    std::size_t pos_ = kBlock;
};

// A uniform character of the alphabet: bytes at or above the largest multiple of N are
// rejected, so that `b mod N` has no bias.
Result<char> draw_char(RandomPool& pool, std::string_view alphabet) {
    const std::size_t n = alphabet.size();
    // For n = 70 this is 256 - 46 = 210: bytes 210 to 255 are redrawn, and each character keeps
    // exactly three byte values. The alphabet must have 1 to 256 characters.
    const std::size_t limit = 256 - (256 % n);
    for (;;) {
        KESRA_TRY_ASSIGN(b, pool.next());
        if (b < limit)
            return alphabet[b % n];
    }
}

bool every_class_present(const SecretString& candidate, const std::vector<std::string_view>& classes) {
    for (const std::string_view cls : classes) {
        bool found = false;
        for (const char c : candidate)
            found = found || cls.find(c) != std::string_view::npos;
        if (!found)
            return false;
    }
    return true;
}

// The negated comparison also sends NaN to the saturated result; casting NaN or a value of 2^64 or
// more to an integer would be undefined.
std::uint64_t round_amount(double v) {
    const double r = std::round(v);
    // 2^64 as a double; anything at or above it saturates.
    if (!(r < 18446744073709551616.0))
        return std::numeric_limits<std::uint64_t>::max();
    return r <= 0 ? 0 : static_cast<std::uint64_t>(r);
}

// The unit is chosen before rounding: 3.0 means 1000 s, so 16.7 minutes and an amount of 17, while
// 3599 s gives 60 minutes. Below one second, and from 10,000 years up, the amount stays 0. A power
// too large for a double becomes infinity and lands in impossible.
CrackEstimate bucket(double log10_seconds) {
    CrackEstimate e{log10_seconds, CrackUnit::instant, 0};
    if (log10_seconds < 0)
        return e;
    const double s = std::pow(10.0, log10_seconds);
    if (s < 60) {
        e.unit = CrackUnit::seconds;
        e.amount = std::max<std::uint64_t>(round_amount(s), 1);
    } else if (s < 3600) {
        e.unit = CrackUnit::minutes;
        e.amount = round_amount(s / 60);
    } else if (s < 86400) {
        e.unit = CrackUnit::hours;
        e.amount = round_amount(s / 3600);
    } else if (s < kSecondsPerYear) {
        e.unit = CrackUnit::days;
        e.amount = round_amount(s / 86400);
    } else {
        const double years = s / kSecondsPerYear;
        if (years < 10000) {
            e.unit = CrackUnit::years;
            e.amount = round_amount(years);
        } else if (years < 1e9) {
            e.unit = CrackUnit::many_years;
        } else {
            e.unit = CrackUnit::impossible;
        }
    }
    return e;
}

} // namespace

// The views refer to constants, so they outlive the call. The classes share no character, so their
// sizes add up to the alphabet size.
std::vector<std::string_view> password_alphabet(bool symbols, bool exclude_lookalikes) {
    std::vector<std::string_view> classes;
    if (exclude_lookalikes)
        classes = {kLowerClear, kUpperClear, kDigitsClear};
    else
        classes = {kLowerAll, kUpperAll, kDigitsAll};
    if (symbols)
        classes.push_back(kSymbols);
    return classes;
}

Result<SecretString> password_generate(const PasswordOptions& options) {
    if (options.length < kMinLength || options.length > kMaxLength)
        return CoreError::invalid_argument("password length must be 8..=64");

    const std::vector<std::string_view> classes =
        password_alphabet(options.symbols, options.exclude_lookalikes);
    std::string alphabet;
    for (const std::string_view cls : classes)
        alphabet += cls;

    RandomPool pool;
    SecretString candidate;
    candidate.reserve(static_cast<std::size_t>(options.length));
    // A candidate that lacks a class is thrown away whole. Patching in a character would favour
    // some passwords; redrawing keeps all the acceptable ones equally likely.
    for (;;) {
        candidate.clear();
        for (std::uint64_t i = 0; i < options.length; ++i) {
            auto c = draw_char(pool, alphabet);
            if (!c.ok())
                return std::move(c).error(); // the candidate wipes itself
            candidate.push_back(*c);
        }
        if (every_class_present(candidate, classes))
            return candidate;
    }
}

Result<SecretString> password_generate_distinct(std::string_view other) {
    for (;;) {
        KESRA_TRY_ASSIGN(candidate, password_generate(kOwnerPasswordOptions));
        if (!(candidate == other))
            return candidate;
    }
}

// Space is allowed. Bytes of a multi-byte UTF-8 character fall outside the range whether char is
// signed or not.
Status password_check_manual(std::string_view password) {
    bool ok = !password.empty() && password.size() <= 128;
    for (const char c : password)
        ok = ok && c >= 0x20 && c <= 0x7E;
    if (!ok)
        return CoreError::invalid_argument("manual passwords must be 1-128 printable ASCII characters");
    return ok_status();
}

std::string_view crack_unit_name(CrackUnit unit) {
    // at() throws for a value past the table instead of reading beyond it.
    return kUnitNames.at(static_cast<std::size_t>(unit));
}

CrackTime strength_crack_time(double bits) {
    // On average half the space is searched, hence one bit less. For 60 bits this is 59 * 0.30103
    // = 17.76, which gives about 609 years at the slower rate and 6 at the faster one. The max
    // keeps 0 bits at a single guess.
    const double log10_guesses = std::max(bits - 1, 0.0) * kLog10Of2;
    CrackTime t;
    t.bits = bits;
    t.gpu1 = bucket(log10_guesses - kLog10Gpu1);
    t.gpu100 = bucket(log10_guesses - kLog10Gpu100);
    // Weak means less than a year at the faster rate.
    t.weak = t.gpu100.log10_seconds < kLog10Year;
    return t;
}

double password_generated_bits(const PasswordOptions& options) {
    std::size_t n = 0;
    for (const std::string_view cls : password_alphabet(options.symbols, options.exclude_lookalikes))
        n += cls.size();
    // 20 characters from an alphabet of 70 give 20 * 6.13 = 122.6 bits. Candidates rejected for a
    // missing class are not deducted, so this is a slight upper bound.
    return static_cast<double>(options.length) * std::log2(static_cast<double>(n));
}

CrackTime password_strength(std::string_view password) {
    if (password.empty())
        return strength_crack_time(0);
    // The estimator wants a C string; the copy is wiped before it is freed.
    std::vector<char> copy;
    copy.reserve(password.size() + 1); // one allocation, so no unwiped copy is left behind
    copy.assign(password.begin(), password.end());
    copy.push_back('\0');
    const double bits = ZxcvbnMatch(copy.data(), nullptr, nullptr);
    secure_wipe(copy.data(), copy.size());
    return strength_crack_time(bits);
}

} // namespace kesra
