/*
 * Exercises the strict JSON reader, the value tree it yields, and the conversions to and from
 * nlohmann trees. Most tests parse a literal, stop if the result is an error, then read the tree
 * through its accessors, because a result holds either a value or an error. Refusals are checked
 * by error code, and for nesting by exact message. The two helpers build text of a chosen depth,
 * so that the parser and the nlohmann import are held to the same 128-level limit.
 */
#include "kesra/json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/utf8.hpp"

using namespace kesra;
using json::NumberKind;

namespace {

// The innermost array is empty, so depth equals the number of levels: 3 gives [[[]]].
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":1}}. The innermost 1 is a scalar and must not count as a level, since
// depth 128 is expected to parse.
std::string nested_objects(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i)
        s += "{\"a\":";
    s += "1";
    s += std::string(depth, '}');
    return s;
}

} // namespace

TEST(Json, ObjectsKeepEveryMemberInOrderWithRepeatedKeys) {
    auto doc = json::parse(R"({"b": 1, "a": {"x": null}, "b": "two", "c": [true, false]})");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    const auto members = doc->members();
    // Fatal on purpose: the indexing below would run past the end of a shorter list.
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_EQ(members[3].key, "c");
    EXPECT_EQ(doc->count("b"), 2u);
    EXPECT_EQ(*doc->last("b")->as_string(), "two");
    EXPECT_TRUE(doc->last("a")->last("x")->is_null());
    EXPECT_EQ(doc->last("missing"), nullptr);
    ASSERT_EQ(doc->last("c")->items().size(), 2u);
    EXPECT_EQ(doc->last("c")->items()[1].as_bool(), false);
}

TEST(Json, NumbersKeepTheirKindAndSpelling) {
    struct Case {
        const char* text;
        NumberKind kind;
        // An empty optional means the accessor must refuse the number, because of its sign, its
        // kind or its range.
        std::optional<std::uint64_t> u64;
        std::optional<std::int64_t> i64;
    };
    // The long values sit on the edges of the 64-bit types. 18446744073709551615 still fits
    // unsigned but not signed, and one more turns the kind to floating. In the same way
    // -9223372036854775808 is the last negative integer. "-0" keeps its negative kind, so it reads
    // as signed 0 but not as unsigned.
    const Case cases[] = {
        {"30", NumberKind::unsigned_integer, 30, 30},
        {"30.0", NumberKind::floating, std::nullopt, std::nullopt},
        {"3e1", NumberKind::floating, std::nullopt, std::nullopt},
        {"-1", NumberKind::negative_integer, std::nullopt, -1},
        {"-0", NumberKind::negative_integer, std::nullopt, 0},
        {"18446744073709551615", NumberKind::unsigned_integer, UINT64_MAX, std::nullopt},
        {"18446744073709551616", NumberKind::floating, std::nullopt, std::nullopt},
        {"9223372036854775807", NumberKind::unsigned_integer, INT64_MAX, INT64_MAX},
        {"-9223372036854775808", NumberKind::negative_integer, std::nullopt, INT64_MIN},
        {"-9223372036854775809", NumberKind::floating, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse(c.text);
        ASSERT_TRUE(v.ok()) << v.error().message();
        ASSERT_NE(v->as_number(), nullptr);
        EXPECT_EQ(v->as_number()->kind, c.kind);
        // The spelling survives parsing: 3e1 stays "3e1" and does not become 30.
        EXPECT_EQ(v->as_number()->raw, c.text);
        EXPECT_EQ(v->as_u64(), c.u64);
        EXPECT_EQ(v->as_i64(), c.i64);
    }
    EXPECT_DOUBLE_EQ(json::parse("30.0")->as_number()->float_value, 30.0);
}

TEST(Json, StringsAreDecoded) {
    auto v = json::parse(R"("caf\u00e9 \ud83d\ude00 \"q\" \u0000end")");
    ASSERT_TRUE(v.ok()) << v.error().message();
    // The explicit length keeps the bytes after the embedded NUL, where a plain literal would end.
    // The surrogate pair becomes one four-byte character, which gives 19 bytes in all.
    EXPECT_EQ(*v->as_string(), std::string("caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \0end", 19));
}

TEST(Json, WhiteSpaceAroundTheDocumentIsAllowed) {
    auto v = json::parse(" \t\r\n{} \n\t");
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(v->is_object());
}

TEST(Json, RefusesWhatStrictJsonDoesNotAllow) {
    // One literal is split before its 1 because a hex escape takes every hex digit that follows,
    // so \xBF1 would be read as a single escape.
    const std::pair<const char*, std::string> cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"byte-order mark before a scalar", "\xEF\xBB\xBF"
                                            "1"},
        {"empty text", ""},
        {"white space only", "  \n"},
        {"text after the document", "{} x"},
        {"two documents", "{} {}"},
        {"comment", "// c\n{}"},
        {"trailing comma", "[1,]"},
        {"single quotes", "{'a': 1}"},
        {"bare word", "NaN"},
        {"number out of range", "1e400"},
        {"leading zero", "01"},
        {"control character in a string", "\"a\tb\""},
        {"invalid UTF-8 in a string", "\"\xFF\""},
        {"invalid UTF-8 in a key", "{\"\xC3\":1}"},
        {"overlong UTF-8", "\"\xC0\xAF\""},
        {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"lone surrogate escape", R"("\ud800")"},
        {"cut short", R"({"a": )"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        auto v = json::parse(text);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().code(), ErrorCode::InvalidArgument);
        // Inputs such as the lone 0xFF byte would make the message invalid UTF-8 if it quoted
        // them.
        EXPECT_TRUE(utf8_valid(v.error().message())) << "messages never carry raw input bytes";
    }
}

TEST(Json, NestingStopsAfter128Levels) {
    EXPECT_TRUE(json::parse(nested_arrays(128)).ok());
    EXPECT_TRUE(json::parse(nested_objects(128)).ok());
    // 129 is the first refused depth. At 200000 the same message must come back, so the limit has
    // to act before deep nesting can exhaust the stack.
    for (const std::string& text : {nested_arrays(129), nested_objects(129), nested_arrays(200000)}) {
        auto v = json::parse(text);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().message(), "invalid argument: invalid JSON: nesting deeper than 128 levels");
    }
}

TEST(Json, FromNlohmannKeepsKindsAndLimits) {
    // An imported document is already parsed: the repeated key has kept its last value.
    const auto parsed = nlohmann::json::parse(R"({"n": 1, "f": 30.0, "neg": -4, "n": 2, "s": "x"})");
    auto v = json::from_nlohmann(parsed);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->count("n"), 1u);
    EXPECT_EQ(v->last("n")->as_u64(), 2u);
    EXPECT_EQ(v->last("f")->as_number()->kind, NumberKind::floating);
    EXPECT_EQ(v->last("f")->as_u64(), std::nullopt);
    EXPECT_EQ(v->last("neg")->as_i64(), -4);
    EXPECT_EQ(*v->last("s")->as_string(), "x");

    // Built in code, a non-negative signed integer is still an integer without a sign.
    EXPECT_EQ(json::from_nlohmann(nlohmann::json(std::int64_t{7}))->as_u64(), 7u);

    EXPECT_TRUE(json::from_nlohmann(nlohmann::json::parse(nested_arrays(128))).ok());
    // nlohmann parses this depth itself, so the refusal comes from the import.
    EXPECT_FALSE(json::from_nlohmann(nlohmann::json::parse(nested_arrays(129))).ok());
    // nlohmann stores the string unchecked, so the import has to reject the invalid UTF-8. The
    // binary value below has no JSON form at all.
    EXPECT_FALSE(json::from_nlohmann(nlohmann::json(std::string("\xFF"))).ok());
    EXPECT_FALSE(json::from_nlohmann(nlohmann::json::binary({1, 2})).ok());
}

TEST(Json, ToNlohmannKeepsTheLastOfARepeatedKeyAndTheKindsOfNumbers) {
    const auto tree = json::parse(R"({"b": 1, "a": [true, null, -4, 2.5, 18446744073709551615], "b": {"c": "x"}})");
    ASSERT_TRUE(tree.ok());
    // nlohmann::json sorts its keys, so "a" comes before "b" here whatever the document order.
    const auto sorted = json::to_nlohmann<nlohmann::json>(*tree);
    EXPECT_EQ(sorted.dump(), R"({"a":[true,null,-4,2.5,18446744073709551615],"b":{"c":"x"}})");
    EXPECT_TRUE(sorted["a"][2].is_number_integer());
    // This value is above INT64_MAX, so only the unsigned kind can hold it.
    EXPECT_TRUE(sorted["a"][4].is_number_unsigned());
    // In document order, the repeated key stays where it first stood.
    EXPECT_EQ(json::to_nlohmann<nlohmann::ordered_json>(*tree).dump(),
              R"({"b":{"c":"x"},"a":[true,null,-4,2.5,18446744073709551615]})");
}

TEST(Json, TypeMismatchNamesTheValueAndTheExpectedType) {
    EXPECT_EQ(json::type_mismatch(*json::parse(R"("yes")"), "a boolean"),
              R"(invalid type: string "yes", expected a boolean)");
    EXPECT_EQ(json::describe(*json::parse("20.0")), "number 20.0");
    EXPECT_EQ(json::describe(*json::parse("-3")), "integer -3");
    EXPECT_EQ(json::describe(*json::parse("null")), "null");
    EXPECT_EQ(json::describe(*json::parse("[1]")), "array");
    EXPECT_EQ(json::describe(*json::parse(R"("a\"b\n")")), R"(string "a\"b\u000a")");
}
