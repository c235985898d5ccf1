/*
 * Checks the password functions from both ends: what the generator may produce, and how strong a
 * given password is rated. The alphabet tests fix the character classes; the generation tests then
 * draw many passwords and compare them with those classes, with the limits on length and with an
 * even spread. The crack-time tests feed chosen bit counts in and expect a unit and an amount at
 * two guessing rates, gpu1 and the hundred times faster gpu100. The tests share no state, and
 * those that draw at random have bounds wide enough not to fail by chance.
 */
#include "kesra/password.hpp"

#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

using namespace kesra;

namespace {

// True as soon as one character of `set` occurs in `pw`; an empty `pw` or `set` gives false.
bool has_any(std::string_view pw, std::string_view set) {
    return pw.find_first_of(set) != std::string_view::npos;
}

} // namespace

TEST(PasswordAlphabet, ClassesInOrderWithTheirSizes) {
    struct Case {
        bool symbols, exclude;
        std::vector<std::string_view> classes;
        std::size_t total;
    };
    const Case cases[] = {
        {false, true, {"abcdefghijkmnpqrstuvwxyz", "ABCDEFGHJKLMNPQRSTUVWXYZ", "23456789"}, 56},
        {true, true, {"abcdefghijkmnpqrstuvwxyz", "ABCDEFGHJKLMNPQRSTUVWXYZ", "23456789", "-_!#%+=?"}, 64},
        {false, false, {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"}, 62},
        {true,
         false,
         {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789", "-_!#%+=?"},
         70},
    };
    for (const Case& c : cases) {
        const auto got = password_alphabet(c.symbols, c.exclude);
        EXPECT_EQ(got, c.classes);
        std::size_t total = 0;
        for (auto cls : got)
            total += cls.size();
        EXPECT_EQ(total, c.total);
    }
}

TEST(PasswordGenerate, LengthBounds) {
    // 7 and 65 lie just outside the accepted range; the good lengths below include both of its
    // ends, 8 and 64.
    for (std::uint64_t bad : {0u, 7u, 65u, 1000u}) {
        auto r = password_generate({bad, false, true});
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message(), "invalid argument: password length must be 8..=64");
    }
    for (std::uint64_t good : {8u, 20u, 64u}) {
        auto r = password_generate({good, true, false});
        ASSERT_TRUE(r.ok()) << good;
        EXPECT_EQ(r->size(), good);
    }
}

// Many draws at the shortest length, where a missing class is most likely.
TEST(PasswordGenerate, EveryClassPresentAndOnlyAlphabetCharacters) {
    for (const bool symbols : {false, true}) {
        for (const bool exclude : {false, true}) {
            const auto classes = password_alphabet(symbols, exclude);
            std::string alphabet;
            for (auto cls : classes)
                alphabet += cls;
            // Without a guarantee, a draw of 8 from the 56 characters would lack a digit with
            // probability (48/56)^8, about 29%, so 300 draws would expose it.
            for (int i = 0; i < 300; ++i) {
                auto r = password_generate({8, symbols, exclude});
                ASSERT_TRUE(r.ok());
                const std::string_view pw = r->view();
                for (auto cls : classes)
                    EXPECT_TRUE(has_any(pw, cls)) << pw;
                EXPECT_EQ(pw.find_first_not_of(alphabet), std::string_view::npos) << pw;
                if (exclude) {
                    // Spelled out here because `alphabet` comes from password_alphabet itself and
                    // would hide a look-alike that slipped in there.
                    EXPECT_FALSE(has_any(pw, "loIO01")) << pw;
                }
                if (!symbols) {
                    EXPECT_FALSE(has_any(pw, "-_!#%+=?")) << pw;
                }
                EXPECT_TRUE(password_check_manual(pw).ok());
            }
        }
    }
}

// A plain `b mod N` would give the first 256 mod N characters 4/256 and the rest 3/256 (about
// +9% and -18% at N = 70); the rejected draw keeps every character near 1/N.
TEST(PasswordGenerate, CharactersAreSpreadOverTheWholeAlphabet) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_!#%+=?";
    std::map<char, int> seen;
    int total = 0;
    for (int i = 0; i < 10000; ++i) {
        // At length 64 a class is missing by chance in fewer than one draw in a thousand, so the
        // rule that all classes occur hardly shifts the counts.
        auto r = password_generate({64, true, false});
        ASSERT_TRUE(r.ok());
        for (char c : r->view())
            ++seen[c];
        total += 64;
    }
    const double expected = static_cast<double>(total) / 70.0; // ~9143, sigma ~95
    for (char c : alphabet) {
        // The 8% margin is more than seven sigma, yet plain modulo would fail on both sides: 10000
        // hits against an upper bound near 9874, and 7500 against a lower one near 8411. A
        // character that never came up reads as 0 and fails here.
        EXPECT_GT(seen[c], expected * 0.92) << c;
        EXPECT_LT(seen[c], expected * 1.08) << c;
    }
}

TEST(PasswordGenerate, DistinctUsesOwnerOptionsAndDiffers) {
    auto first = password_generate(kOwnerPasswordOptions);
    ASSERT_TRUE(first.ok());
    auto other = password_generate_distinct(first->view());
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->size(), 24u);
    EXPECT_FALSE(*other == first->view());
    // Look-alikes and symbols in one set: the owner options allow neither.
    EXPECT_FALSE(has_any(other->view(), "loIO01-_!#%+=?"));
}

TEST(PasswordCheckManual, PrintableAsciiOneTo128) {
    // Space (0x20) and tilde (0x7E) are the two ends of printable ASCII, and 128 is the longest
    // length accepted.
    const std::string ok[] = {" ", std::string(128, '~'), "Tr0ub4dor&3", "a b"};
    for (const auto& pw : ok)
        EXPECT_TRUE(password_check_manual(pw).ok()) << pw;
    // The explicit length 5 keeps the NUL and the x after it; without it the string would end at
    // "nul" and be valid. DEL is the first code after the tilde.
    const std::string bad[] = {
        "", std::string(129, 'a'), "tab\there", "caf\xC3\xA9", std::string("nul\0x", 5), "del\x7F"};
    for (const auto& pw : bad) {
        const Status st = password_check_manual(pw);
        ASSERT_FALSE(st.ok()) << pw;
        EXPECT_EQ(st.error().message(),
                  "invalid argument: manual passwords must be 1-128 printable ASCII characters");
    }
}

TEST(StrengthCrackTime, BucketsAtBothRates) {
    struct Case {
        double bits;
        CrackUnit u1;
        std::uint64_t a1;
        CrackUnit u100;
        std::uint64_t a100;
        bool weak;
    };
    // Half the search space is tried at 3e7 or 3e9 guesses a second. For 40 bits that is 2^39 /
    // 3e7 = 18325 s, or 5 hours, and 183 s, or 3 minutes. Units without a number carry the amount
    // 0.
    const Case cases[] = {
        {0, CrackUnit::instant, 0, CrackUnit::instant, 0, true},
        {1, CrackUnit::instant, 0, CrackUnit::instant, 0, true},
        {-5, CrackUnit::instant, 0, CrackUnit::instant, 0, true},
        {40, CrackUnit::hours, 5, CrackUnit::minutes, 3, true},
        {60, CrackUnit::years, 609, CrackUnit::years, 6, false},
        {70, CrackUnit::many_years, 0, CrackUnit::years, 6235, false},
        {100, CrackUnit::impossible, 0, CrackUnit::impossible, 0, false},
        {50, CrackUnit::days, 217, CrackUnit::days, 2, true},
    };
    for (const Case& c : cases) {
        const CrackTime t = strength_crack_time(c.bits);
        // The bits come back unchanged, even the negative ones that count as instant.
        EXPECT_EQ(t.bits, c.bits);
        EXPECT_EQ(t.gpu1.unit, c.u1) << c.bits;
        EXPECT_EQ(t.gpu1.amount, c.a1) << c.bits;
        EXPECT_EQ(t.gpu100.unit, c.u100) << c.bits;
        EXPECT_EQ(t.gpu100.amount, c.a100) << c.bits;
        EXPECT_EQ(t.weak, c.weak) << c.bits;
    }
}

TEST(StrengthCrackTime, SecondsRoundAndWeakBoundary) {
    // gpu1 takes log10(guesses) - 7.4771...; pick bits that give 59.6 seconds there.
    const double log10_s = std::log10(59.6);
    // The formula solved for bits; the final + 1 undoes the halving of the search space. The
    // result is about 31.74 bits.
    const double bits = (log10_s + 7.477121254719663) / 0.3010299956639812 + 1;
    const CrackTime t = strength_crack_time(bits);
    EXPECT_EQ(t.gpu1.unit, CrackUnit::seconds);
    // The unit is chosen before rounding, so 59.6 becomes 60 seconds and not 1 minute.
    EXPECT_EQ(t.gpu1.amount, 60u);
    EXPECT_NEAR(t.gpu1.log10_seconds, log10_s, 1e-9);

    // Just above one second is at least 1; just below 0 is instant.
    const CrackTime tiny = strength_crack_time(7.477121254719663 / 0.3010299956639812 + 1.0001);
    EXPECT_EQ(tiny.gpu1.unit, CrackUnit::seconds);
    EXPECT_EQ(tiny.gpu1.amount, 1u);

    // One year at gpu100 is the border of weak.
    const double year_bits = (7.499103967085228 + 9.477121254719663) / 0.3010299956639812 + 1;
    EXPECT_TRUE(strength_crack_time(year_bits - 0.01).weak);
    EXPECT_FALSE(strength_crack_time(year_bits + 0.01).weak);
}

TEST(StrengthCrackTime, UnitNames) {
    EXPECT_EQ(crack_unit_name(CrackUnit::instant), "instant");
    EXPECT_EQ(crack_unit_name(CrackUnit::many_years), "many_years");
    EXPECT_EQ(crack_unit_name(CrackUnit::impossible), "impossible");
}

TEST(PasswordStrength, GeneratedBitsAreLengthTimesLog2OfAlphabet) {
    // The plain product, with nothing taken off for the rule that all classes occur: about 116.1
    // bits here and 147.1 below.
    EXPECT_DOUBLE_EQ(password_generated_bits({20, false, true}), 20 * std::log2(56.0));
    EXPECT_DOUBLE_EQ(password_generated_bits({24, true, false}), 24 * std::log2(70.0));
}

TEST(PasswordStrength, TypedPasswordsThroughTheEstimator) {
    EXPECT_EQ(password_strength("").bits, 0.0);
    EXPECT_EQ(password_strength("").gpu100.unit, CrackUnit::instant);
    // A top dictionary word is guessed at once.
    const CrackTime common = password_strength("password");
    EXPECT_LT(common.bits, 5.0);
    EXPECT_TRUE(common.weak);
    // Four common words are weak against many GPUs; a long random string is not.
    const CrackTime words = password_strength("correcthorsebatterystaple");
    // At gpu100, 47.4 bits last about 8.6 hours, so the tolerance of one bit cannot carry the
    // result over the one-year border.
    EXPECT_NEAR(words.bits, 47.4, 1.0);
    EXPECT_TRUE(words.weak);
    const CrackTime random = password_strength("q7Hz-Kp2!xW9mR4v#Tn8bY3e");
    EXPECT_GT(random.bits, 100.0);
    EXPECT_FALSE(random.weak);
    // Both have five letters, so the difference comes from the pattern and not from the length.
    EXPECT_GT(password_strength("kesra").bits, password_strength("aaaaa").bits);
}
