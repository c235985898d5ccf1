// The reader of the page's calls and the writer of secret answers against the JSON library: the
// same value for every text, the same refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/door.hpp"
#include "shell/wiping_json.hpp"

namespace kesra::test {
namespace {

using nlohmann::json;

// Each text goes through both readers. They must agree on whether it is JSON at all and, where it
// is, on the value.
TEST(WipingJson, ReadsEveryTextAsTheLibraryDoes) {
    // The numbers sit on the edges of the integer types: 18446744073709551615 is the largest
    // unsigned 64-bit value and the next one up no longer fits, just as -9223372036854775808 is
    // the smallest signed one. 1e-400 is too small for a double but still accepted, while 1E400 is
    // too large and refused.
    const std::vector<std::string> texts = {
        R"({"cmd":"password_reveal","args":{"id":"x","password":"p\"w\\d\/\b\f\n\r\t"},"token":"t"})",
        R"({"a":[1,-2,3.5,-0.25e-3,1e-400,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]})",
        R"({"a":true,"b":false,"c":null,"d":[],"e":{},"f":"","g":[[[]]]})",
        R"(  {"k" : "v" , "k" : "w"}  )",
        R"({"u":"\u00e9\u65e5\ud83d\ude00","raw":"é日😀"})",
        R"("top")",
        R"(0)",
        // Refused alike:
        "",
        "{",
        R"({"a":1,})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-})",
        R"({"a":+1})",
        R"({"a":1E400})",
        R"({"a":-1e400})",
        R"({"a":"\ud83d"})",
        R"({"a":"\ude00"})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        "{\"a\":\"tab\there\"}",
        "{\"a\":\"\xC0\xAF\"}",
        "{\"a\":\"\xED\xA0\x80\"}",
        "{\"a\":\"\xF4\x90\x80\x80\"}",
        "{\"a\":\"cut\xE6\x97\"}",
        R"({"a":tru})",
        R"({"a":1} x)",
        R"([1,2)",
        R"({1:2})",
    };
    for (const auto& text : texts) {
        // The last argument turns exceptions off, so a refused text comes back as a discarded
        // value that can be compared.
        const json expected = json::parse(text, nullptr, false);
        const json got = shell::json_parse_wiping(text);
        EXPECT_EQ(got.is_discarded(), expected.is_discarded()) << text;
        if (!expected.is_discarded()) {
            EXPECT_EQ(got, expected) << text;
        }
    }
}

TEST(WipingJson, RefusesNestingPastItsBoundWithoutRecursingOnIt) {
    // The brackets balance in both texts, so depth is the only ground for refusing one. The bound
    // lies somewhere from 512 up to below 100000; the test does not fix it more closely.
    const std::string deep = std::string(512, '[') + std::string(512, ']');
    EXPECT_FALSE(shell::json_parse_wiping(deep).is_discarded());
    const std::string deeper = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(shell::json_parse_wiping(deeper).is_discarded());
}

TEST(WipingJson, WipingLeavesEveryStringEmptyAndTheShapeAlone) {
    json v = shell::json_parse_wiping(R"({"a":"secret","b":["x",{"c":"y"}],"n":3})");
    // The wipe works in place and must reach strings inside arrays and nested objects, while keys
    // and the number 3 stay.
    shell::json_wipe(v);
    EXPECT_EQ(v, json::parse(R"({"a":"","b":["",{"c":""}],"n":3})"));
}

TEST(SecretJsonText, WritesWhatTheLibraryReadsBack) {
    // The explicit length 9 keeps the text whole: without it the string would end at the NUL after
    // "nul".
    const std::vector<std::string> secrets = {"", "plain", "q\"b\\s/", std::string("nul\0ctl\x01\x1f", 9), "é日😀",
                                              std::string(300, 'x')};
    for (const auto& s : secrets) {
        // The two extra arguments go before and after the quoted secret, making the output a
        // one-element array that the library can parse.
        const auto text = app::secret_json_text(SecretString(s), "[", "]");
        ASSERT_TRUE(text.ok()) << s;
        const json back = json::parse(text.value().view(), nullptr, false);
        ASSERT_TRUE(back.is_array()) << text.value().view();
        EXPECT_EQ(back.at(0).get<std::string>(), s);
    }
    // Bytes that are not UTF-8 must give an error. 0xff occurs in no UTF-8 text, and e6 97 is a
    // three-byte character without its last byte.
    EXPECT_FALSE(app::secret_json_text(SecretString(std::string_view("bad\xff"))).ok());
    EXPECT_FALSE(app::secret_json_text(SecretString(std::string_view("cut\xe6\x97"))).ok());
}

} // namespace
} // namespace kesra::test
