// The JSON text of results: number forms, escapes, key order, and how passwords are kept out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output/json.hpp"

namespace kesra::cli {
namespace {

// Plain decimals are used from 1e-5 up to, but not including, 1e16: 0.00001 is written out and
// 9.9e-6 is not, 9999999999999998.0 is written out and 1e16 is not. Whole numbers keep ".0", so
// they still read as floating point, and the sign of negative zero survives.
TEST(JsonText, NumbersTakeTheShortestRoundTripForm) {
    const std::vector<std::pair<double, std::string>> cases{
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {-42.5, "-42.5"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {-1e300, "-1e300"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {9.9e-6, "9.9e-6"},
        {2.5e-7, "2.5e-7"},
        {5e-324, "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json_number_text(value), text);
        // The number must come out the same through a JSON value as through the number function
        // alone.
        EXPECT_EQ(json_dump(Json(value)), text);
    }
}

TEST(JsonText, IntegersAreDecimal) {
    // The largest unsigned 64-bit value would lose digits if it passed through a double.
    EXPECT_EQ(json_dump(Json(std::uint64_t{18446744073709551615u})), "18446744073709551615");
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
    EXPECT_EQ(json_dump(Json(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
    EXPECT_EQ(json_dump(Json(0)), "0");
}

TEST(JsonText, OnlyQuotesBackslashesAndControlCharactersAreEscaped) {
    const std::string text = "\"\\\b\t\n\f\r\x01\x1f\x7f/\xc3\xa9\xe6\x9a\x97";
    EXPECT_EQ(json_dump(Json(text)), "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xc3\xa9\xe6\x9a\x97\"");
    // The length is passed because a plain C string would end at the zero byte.
    EXPECT_EQ(json_dump(Json(std::string("a\0b", 3))), "\"a\\u0000b\"");
}

TEST(JsonText, InvalidUtf8IsShownAsReplacementCharacters) {
    EXPECT_EQ(json_dump(Json(std::string("caf\xff"))), "\"caf\xef\xbf\xbd\"");
}

// Byte order puts "B" (0x42) before "a" (0x61), "a" before its longer form "aa", and the accented
// key, which starts with 0xC3, last.
TEST(JsonText, ObjectsAreCompactWithKeysInByteOrderAtEveryLevel) {
    Json v = Json::object();
    v["b"] = 1;
    v["a"] = Json::array({Json{{"z", true}, {"y", nullptr}}, "s"});
    v["B"] = false;
    v["\xc3\xa9"] = Json::object();
    v["aa"] = Json::array();
    EXPECT_EQ(json_dump(v),
              "{\"B\":false,\"a\":[{\"y\":null,\"z\":true},\"s\"],\"aa\":[],\"b\":1,\"\xc3\xa9\":{}}");
    EXPECT_EQ(json_dump_secret(v).view(), json_dump(v));
}

TEST(JsonPasswords, RemovedAtEveryDepth) {
    // "passwords" is a different key and must survive: names are matched whole, not by prefix.
    const Json v = Json::parse(R"({"password":"p1","command":"compress_each",
        "items":[{"id":"x","password":"p2","nested":{"password":"p3","keep":1}}],
        "summary":{"password":"p4","passwords":2}})");
    const Json stripped = json_without_passwords(v);
    EXPECT_EQ(
        json_dump(stripped),
        R"({"command":"compress_each","items":[{"id":"x","nested":{"keep":1}}],"summary":{"passwords":2}})");
    EXPECT_EQ(v["password"], "p1") << "the caller's object is not changed";
}

// The value is overwritten with zero bytes of the same length, so "abc" becomes three of them; the
// key stays, unlike in the stripped copy.
TEST(JsonPasswords, WipedInPlaceAtEveryDepth) {
    Json v = Json::parse(R"({"password":"abc","list":[{"password":"de"}],"note":"stays"})");
    json_wipe_passwords(v);
    EXPECT_EQ(v["password"].get<std::string>(), std::string(3, '\0'));
    EXPECT_EQ(v["list"][0]["password"].get<std::string>(), std::string(2, '\0'));
    EXPECT_EQ(v["note"], "stays");
}

} // namespace
} // namespace kesra::cli
