/*
 * Turns the text of one command-line argument into a number, a record id or a conflict rule. A
 * refused text comes back as an empty optional, for the numbers together with a reason. Both
 * number readers take off their own sign and share one digit loop, which reports a bad digit and
 * an overflow separately so that each can choose its message. The reasons view string literals, so
 * they outlive the call.
 */
#include "main/arg_values.hpp"

#include <array>
#include <limits>
#include <string>

#include "kesra/hex.hpp"
#include "main/cli_args.hpp"

namespace kesra::cli {
namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kBadDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kOutOfRange = "value is not in 0..=4294967295";

// The index of a word is the value of its OnConflict member, so both lists must keep the same
// order.
constexpr std::array<std::string_view, 3> kOnConflictWords{"rename-new", "rename-old", "overwrite"};

// Decimal digits into a 64-bit magnitude; false for a non-digit, nullopt-like overflow via `overflow`.
bool read_digits(std::string_view digits, std::uint64_t& out, bool& overflow) {
    out = 0;
    overflow = false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so out never wraps: after 1844674407370955161 a 5 still fits,
        // giving 2^64 - 1, and a 6 does not. The loop goes on after an overflow, so a later
        // non-digit still makes the text a bad digit rather than too large.
        if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            overflow = true;
        else
            out = out * 10 + d;
    }
    return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool all_hex(std::string_view s) {
    for (const char c : s)
        if (!is_hex_digit(c))
            return false;
    return true;
}

} // namespace

ArgValue<std::uint64_t> parse_u64_arg(std::string_view text) {
    if (text.empty())
        return {std::nullopt, kEmpty};
    // A lone "+" leaves nothing and is refused below as a bad digit, not as an empty string.
    if (text.front() == '+')
        text.remove_prefix(1);
    std::uint64_t v = 0;
    bool overflow = false;
    if (text.empty() || !read_digits(text, v, overflow))
        return {std::nullopt, kBadDigit};
    if (overflow)
        return {std::nullopt, kTooLarge};
    return {v, {}};
}

ArgValue<std::uint32_t> parse_u32_arg(std::string_view text) {
    if (text.empty())
        return {std::nullopt, kEmpty};
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t v = 0;
    bool overflow = false;
    if (text.empty() || !read_digits(text, v, overflow))
        return {std::nullopt, kBadDigit};
    // A minus is read first and judged by the value: "-0" gives 0, "-5" is out of range, and "-x"
    // was already refused as a bad digit.
    if (overflow || v > std::numeric_limits<std::uint32_t>::max() || (negative && v != 0))
        return {std::nullopt, kOutOfRange};
    return {static_cast<std::uint32_t>(v), {}};
}

std::optional<Uuid> parse_uuid_arg(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.substr(0, kUrn.size()) == kUrn)
        return Uuid::parse(text.substr(kUrn.size()));
    // 38 is the 36 characters of the hyphenated form and its two braces.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return Uuid::parse(text.substr(1, 36));
    if (text.size() == 32 && all_hex(text)) {
        std::string hyphenated;
        for (std::size_t i = 0; i < 32; ++i) {
            // A hyphen goes in before digits 8, 12, 16 and 20, counted from 0, which makes the
            // groups 8-4-4-4-12.
            if (i == 8 || i == 12 || i == 16 || i == 20)
                hyphenated.push_back('-');
            hyphenated.push_back(text[i]);
        }
        return Uuid::parse(hyphenated);
    }
    return Uuid::parse(text);
}

std::span<const std::string_view> on_conflict_value_variants() {
    return kOnConflictWords;
}

std::optional<OnConflict> on_conflict_from_str(std::string_view value, bool ignore_case) {
    for (std::size_t i = 0; i < kOnConflictWords.size(); ++i)
        if (ignore_case ? ascii_iequal(value, kOnConflictWords[i]) : value == kOnConflictWords[i])
            return static_cast<OnConflict>(i);
    return std::nullopt;
}

} // namespace kesra::cli
