/*
 * Pins down the contract of SecretString, SecretBytes and constant_time_equal: text stays
 * null-terminated through growing and shrinking, bytes gained by growing read as zero, and copies
 * are made by an explicit clone(). Each test builds its own objects, so none depends on another or
 * on their order. The checks go through the public interface, except that the wipe test also reads
 * the storage through a pointer kept from before the call.
 */
#include "kesra/secret.hpp"

#include <array>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace kesra;

TEST(Secret, GrowsKeepsContentsAndStaysTerminated) {
    SecretString s;
    for (int i = 0; i < 200; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(s.size(), 200u);
    EXPECT_EQ(s.view().substr(0, 4), "abcd");
    // Index 200 is one past the last character: the terminator is readable but not counted in
    // size().
    EXPECT_EQ(s.c_str()[200], '\0');
    s.resize(3);
    EXPECT_EQ(s.view(), "abc");
    EXPECT_EQ(s.c_str()[3], '\0');
    s.pop_back();
    EXPECT_EQ(s.view(), "ab");
}

// Growing never shows what the buffer held before: the bytes gained are zero after every way of
// giving bytes up.
TEST(Secret, BytesGainedByGrowingAreZero) {
    const std::pair<const char*, void (*)(SecretString&)> ways[] = {
        {"resized down", [](SecretString& s) { s.resize(2); }},
        {"popped", [](SecretString& s) { s.pop_back(); s.pop_back(); }},
        {"cleared", [](SecretString& s) { s.clear(); }},
        {"assigned a shorter text", [](SecretString& s) { s.assign("x", 1); }},
        {"grown past its room", [](SecretString& s) { s.reserve(1000); s.resize(1); }},
    };
    for (const auto& [what, give_up] : ways) {
        SCOPED_TRACE(what);
        SecretString s(std::string_view("secret text"));
        give_up(s);
        // Read after give_up because each way leaves a different length: from the 11 characters,
        // 2, 9, 0, 1 and 1 remain in table order.
        const std::size_t kept = s.size();
        s.resize(64);
        for (std::size_t i = kept; i < 64; ++i)
            ASSERT_EQ(s[i], '\0') << i;
        EXPECT_EQ(s.c_str()[64], '\0');
    }
}

TEST(Secret, MovesAndClonesWithoutSharing) {
    SecretString a("hunter2");
    SecretString b = std::move(a);
    // Reading a after the move is deliberate: a moved-from secret must be empty, not merely valid.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.view(), "");
    SecretString c = b.clone();
    c[0] = 'H';
    EXPECT_EQ(b.view(), "hunter2");
    EXPECT_TRUE(b == std::string_view("hunter2"));
    EXPECT_FALSE(b == c);
}

// Secrets of either kind compare with each other by their bytes, lengths included.
TEST(Secret, ComparesByContent) {
    const SecretString a("hunter2");
    EXPECT_TRUE(a == a.clone());
    EXPECT_FALSE(a == SecretString("hunter"));
    EXPECT_FALSE(a == SecretString());
    EXPECT_TRUE(SecretString() == SecretString());
    const SecretBytes x(std::array<std::uint8_t, 3>{1, 2, 3});
    EXPECT_TRUE(x == x.clone());
    EXPECT_FALSE(x == SecretBytes(std::array<std::uint8_t, 3>{1, 2, 4}));
    // {1, 2} is a prefix of x, so only the length can tell them apart.
    EXPECT_FALSE(x == SecretBytes(std::array<std::uint8_t, 2>{1, 2}));
}

TEST(Secret, ClearWipesTheStorage) {
    SecretBytes bytes(std::array<std::uint8_t, 4>{1, 2, 3, 4});
    // Taken before clear() and read afterwards, which is valid only while clear() keeps its
    // allocation; releasing it there would leave p dangling.
    const std::uint8_t* p = bytes.data();
    bytes.clear();
    EXPECT_TRUE(bytes.empty());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p[i], 0) << "storage kept by clear() must be zero";
}

TEST(Secret, ConstantTimeEqualComparesLengthAndBytes) {
    const std::uint8_t a[] = {1, 2, 3};
    const std::uint8_t b[] = {1, 2, 4};
    EXPECT_TRUE(constant_time_equal(a, a));
    EXPECT_FALSE(constant_time_equal(a, b));
    EXPECT_FALSE(constant_time_equal(std::span(a, 2), a));
}

TEST(Secret, SizesThatWouldWrapAroundAreRefused) {
    SecretBytes bytes(3);
    EXPECT_THROW(bytes.reserve(SIZE_MAX), std::length_error);
    EXPECT_THROW(bytes.resize(SIZE_MAX - 1), std::length_error);
    // A refused request must leave the size as it was.
    EXPECT_EQ(bytes.size(), 3u);
}
