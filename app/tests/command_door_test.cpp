// The command door: every argument kind read from the page's JSON into the command's record, or
// refused with the shell's exact text; secrets leave no copy in the arguments; every row of the
// table reads an example of its arguments; the pending saves go at their time.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "commands/door.hpp"
#include "kesra/i18n.hpp"
#include "state/pending_saves.hpp"
#include "windows/program_windows.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;

// The canonical lowercase spelling with hyphens. Several tests write the same sixteen bytes in
// other spellings and expect them to compare equal to this one, so changing a digit here means
// changing those strings too.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One field named "v" of the member type T.
template <class T> struct One {
    T v{};
    static constexpr auto fields() { return std::array{field<&One::v>("v")}; }
};

// The words in `kTools` carry no enumerator of their own, so position is the link: `seven_zip` is
// 0 and the first word, `un_rar` is 1 and the second. A new enumerator needs its word at the same
// index.
enum class Tool : std::uint8_t { seven_zip, un_rar };
constexpr std::array<std::string_view, 2> kTools{"seven_zip", "un_rar"};
struct ToolArgs {
    // The default is the enumerator that is not zero. A read of "seven_zip" that left the field
    // untouched would therefore still show `un_rar` and fail the comparison in `check`.
    Tool v = Tool::un_rar;
    static constexpr auto fields() { return std::array{field<&ToolArgs::v>("v", kTools, true)}; }
};
// The same words without the third argument of `field`, which lets `ToolArgs` accept the one-key
// object, and with an optional member, so that null and an absent key are values here.
struct PlainToolArgs {
    std::optional<Tool> v;
    static constexpr auto fields() { return std::array{field<&PlainToolArgs::v>("v", kTools)}; }
};

// A type of its own rather than a plain string: in `Case<std::string>` the variant holds either an
// expected text or an expected refusal, and two strings could not be told apart by type.
struct Refusal {
    std::string text;
};

// The record read from {"v": value} (no key for an absent value), or the refusal.
template <class R> std::variant<R, std::string> read(std::optional<json> value) {
    // Starts as an explicit empty object, because a default-made `json` is null and the absent-key
    // case hands the arguments over without adding anything.
    json args = json::object();
    // An empty optional leaves the key out, while `json(nullptr)` puts the key in with a null
    // value. The two are separate inputs, and the cases below state for each kind whether they are
    // answered alike.
    if (value)
        args["v"] = *value;
    // The fields of `R` and the address of an `R` have to go together: later tests pass a `void`
    // pointer at the same place, so the compiler does not check that they match.
    R record{};
    // An empty optional means the arguments were read. Otherwise it holds the refusal text, and
    // the half-read record is dropped in favour of that text.
    if (auto refusal = parse_args("cmd", fields_of<R>, args, &record))
        return *refusal;
    return record;
}

// Builds the whole sentence for the fixed names `v` and `cmd`, so a case names just its
// expectation: `refused("a UUID")` ends in "expected a UUID". The comparison is on the full text,
// punctuation included.
Refusal refused(std::string_view expected) {
    return {"invalid args `v` for command `cmd`: expected " + std::string(expected)};
}
// The answer for a required key that is absent, and in most kinds also for one that is null. It
// lacks the word "expected", so `refused` cannot build it.
const Refusal kMissing{"invalid args `v` for command `cmd`: command cmd missing required key v"};

// One input with its outcome, either the value that `v` must hold afterwards or the refusal that
// must come back.
template <class T> struct Case {
    std::optional<json> value; // none: the key is absent
    std::variant<T, Refusal> expected;
};

// `T` is the type of the member `v` and `R` the record around it. `One<T>` serves where the type
// alone decides how the value is read; records with fixed words or a path rule are passed as `R`.
template <class T, class R = One<T>> void check(const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        // Names the input in a failure message, since all the cases of one list fail on the same
        // source lines.
        SCOPED_TRACE(c.value ? c.value->dump() : std::string("(absent)"));
        const auto got = read<R>(c.value);
        if (const auto* refusal = std::get_if<Refusal>(&c.expected)) {
            // A fatal assertion leaves `check` alone, not the test that called it. The rest of
            // this list is skipped, and the next `check` in the same test still runs.
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_EQ(std::get<std::string>(got), refusal->text);
        } else {
            // The streamed part is evaluated when the assertion fails, and then the variant holds
            // the string, so this `std::get` does not throw on the good path.
            ASSERT_TRUE(std::holds_alternative<R>(got)) << std::get<std::string>(got);
            EXPECT_EQ(std::get<R>(got).v, std::get<T>(c.expected));
        }
    }
}

// Dereferenced without a test, so `kId` must stay a text that `Uuid::parse` accepts.
Uuid id() { return *Uuid::parse(kId); }

TEST(CommandDoor, Text) {
    // An empty text is a value, not a missing one. Null counts as missing for a required text, and
    // a number is refused rather than turned into its digits.
    check<std::string>({
        {json("a b"), std::string("a b")},
        {json(""), std::string()},
        {std::nullopt, kMissing},
        {json(nullptr), kMissing},
        {json(3), refused("a string")},
        {json::array({"a"}), refused("a string")},
    });
    // An optional member takes both null and an absent key as "not given", but a value of the
    // wrong type is still refused instead of being read as nothing.
    check<std::optional<std::string>>({
        {std::nullopt, std::optional<std::string>()},
        {json(nullptr), std::optional<std::string>()},
        {json("x"), std::optional<std::string>("x")},
        {json(false), refused("a string")},
    });
}

TEST(CommandDoor, Uuid) {
    // A plain `Uuid` is read in the hyphenated form, in either letter case. The 32 digits without
    // hyphens are refused here, while `RecordId` in the next test takes them.
    check<Uuid>({
        {json(kId), id()},
        {json("0F8FAD5B-D9CB-469F-A165-70867728950E"), id()},
        {json("0f8fad5bd9cb469fa16570867728950e"), refused("a UUID")},
        {json("not-a-uuid"), refused("a UUID")},
        {json(7), refused("a UUID")},
        {json(nullptr), kMissing},
    });
}

TEST(CommandDoor, RecordIdInEveryForm) {
    // Four forms are read: hyphenated, 32 bare digits, hyphenated in braces, and hyphenated after
    // `urn:uuid:`. They do not combine, so braces around bare digits or a URN around braces are
    // refused, as are a space after the prefix, 31 digits, a letter outside the hex digits and an
    // unclosed brace.
    check<RecordId>({
        {json(kId), RecordId{id()}},
        {json("0f8fad5bd9cb469fa16570867728950e"), RecordId{id()}},
        {json("0F8FAD5BD9CB469FA16570867728950E"), RecordId{id()}},
        {json("{0f8fad5b-d9cb-469f-a165-70867728950e}"), RecordId{id()}},
        {json("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), RecordId{id()}},
        {json("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"), RecordId{id()}},
        {json("urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"), RecordId{id()}},
        {json("urn:uuid: 0f8fad5b-d9cb-469f-a165-70867728950e"), refused("a UUID")},
        {json("urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}"), refused("a UUID")},
        {json("{0f8fad5bd9cb469fa16570867728950e}"), refused("a UUID")},
        {json("0f8fad5bd9cb469fa16570867728950"), refused("a UUID")},
        {json("0f8fad5bd9cb469fa16570867728950g"), refused("a UUID")},
        {json("{0f8fad5b-d9cb-469f-a165-70867728950e"), refused("a UUID")},
        {json(1), refused("a UUID")},
        {std::nullopt, kMissing},
    });
}

TEST(CommandDoor, UuidList) {
    // Repeated ids are kept: two equal entries give a list of two. One unreadable entry refuses
    // the whole list, and the text speaks of the list without saying which entry it was.
    check<std::vector<Uuid>>({
        {json::array(), std::vector<Uuid>{}},
        {json::array({kId, kId}), std::vector<Uuid>{id(), id()}},
        {json::array({kId, "x"}), refused("a list of UUIDs")},
        {json(kId), refused("a list of UUIDs")},
        {json(nullptr), kMissing},
    });
}

TEST(CommandDoor, WholeNumbers) {
    // What counts is how the number is held in the JSON, not its value: 2.0 is a floating-point
    // number there and is refused although it equals 2. The upper case is 2^64 - 1, the largest
    // value the type can hold.
    check<std::uint64_t>({
        {json(0), std::uint64_t{0}},
        {json(50), std::uint64_t{50}},
        {json(18446744073709551615u), std::uint64_t{18446744073709551615u}},
        {json(-1), refused("a whole number")},
        {json(2.5), refused("a whole number")},
        {json(2.0), refused("a whole number")},
        {json("5"), refused("a whole number")},
        {json(true), refused("a whole number")},
        {std::nullopt, kMissing},
    });
    // The narrower type has its own bound of 2^32 - 1. One more, 4294967296, would become 0 if it
    // were simply cut to 32 bits, so it has to be refused. The same text with the bound also
    // answers negative and fractional input.
    check<std::uint32_t>({
        {json(0), std::uint32_t{0}},
        {json(4294967295u), std::uint32_t{4294967295u}},
        {json(4294967296u), refused("a whole number of at most 4294967295")},
        {json(-1), refused("a whole number of at most 4294967295")},
        {json(1.5), refused("a whole number of at most 4294967295")},
    });
}

TEST(CommandDoor, SignedWholeNumbers) {
    // Both ends of the signed range. The lowest value is written as a subtraction because
    // 9223372036854775808 does not fit the signed type before the minus is applied. That same
    // number, given unsigned, is one past the top and must be refused, not wrapped to a negative.
    check<std::int64_t>({
        {json(-1), std::int64_t{-1}},
        {json(0), std::int64_t{0}},
        {json(9223372036854775807), std::int64_t{9223372036854775807}},
        {json(-9223372036854775807 - 1), std::int64_t{-9223372036854775807 - 1}},
        {json(9223372036854775808u), refused("an integer")},
        {json(-1.5), refused("an integer")},
        {json("-1"), refused("an integer")},
        {json(nullptr), kMissing},
    });
}

TEST(CommandDoor, NumbersAndBooleans) {
    // Here whole JSON numbers are welcome too, and 3 is read as 3.0. The strictness runs one way:
    // a fraction is no whole number, but a whole number is a number.
    check<double>({
        {json(2.5), 2.5},
        {json(3), 3.0},
        {json(-1), -1.0},
        {json("1"), refused("a number")},
        {json(nullptr), kMissing},
    });
    // No truthiness: neither 1 nor the text "true" stands for true.
    check<bool>({
        {json(true), true},
        {json(false), false},
        {json(1), refused("a boolean")},
        {json("true"), refused("a boolean")},
        {std::nullopt, kMissing},
    });
    check<std::optional<bool>>({
        {json(nullptr), std::optional<bool>()},
        {json(true), std::optional<bool>(true)},
        {json("yes"), refused("a boolean")},
    });
}

TEST(CommandDoor, PathsAndTexts) {
    using Paths = std::vector<std::filesystem::path>;
    // An empty list is a value, while null is a missing key. A single path outside a list is
    // refused rather than wrapped into a list of one.
    check<Paths>({
        {json::array({"/a", "/b c"}), Paths{"/a", "/b c"}},
        {json::array(), Paths{}},
        {json::array({"/a", 3}), refused("a list of paths")},
        {json("/a"), refused("a list of paths")},
        {json(nullptr), kMissing},
    });
    using Texts = std::vector<std::string>;
    // Empty texts are allowed as entries, unlike in a list of paths, where an empty entry is
    // refused. A null entry is not skipped; it refuses the list.
    check<Texts>({
        {json::array({"a", ""}), Texts{"a", ""}},
        {json::array({nullptr}), refused("a list of strings")},
        {json::object(), refused("a list of strings")},
    });
}

// A path field of each rule.
template <class T, PathRule Rule> struct OnePath {
    // The rule is a template argument, so the records for `input` and `save` are separate types
    // with their own static field lists.
    T v{};
    static constexpr auto fields() { return std::array{field<&OnePath::v>("v", Rule)}; }
};

// Every path the page sends is absolute and whole: the system would read one with a NUL only up to
// it, and a relative one against the program's own folder. A file to write never goes up a folder.
TEST(CommandDoor, PathsAreAbsoluteAndWhole) {
    // The length is given because a constructor without it would stop at the NUL and yield the
    // ordinary path "/tmp/nul-x". Counted out, that is 10 characters, the NUL and the 5 of
    // ".tail", 16 in all.
    const std::string nul("/tmp/nul-x\0.tail", 16);
    const Refusal relative = refused("an absolute path");
    const Refusal with_nul = refused("a path without NUL characters");
    const Refusal empty = refused("an absolute path, found an empty string");
    const Refusal up = refused("a path that does not go up through `..`");
    using Input = OnePath<std::string, PathRule::input>;
    using Save = OnePath<std::string, PathRule::save>;
    using MaybeInput = OnePath<std::optional<std::string>, PathRule::input>;
    // The input rule lets ".." pass, since the file is one to be read. A leading "~" is not
    // expanded and so counts as relative. A NUL at the very end is refused just like one in the
    // middle.
    check<std::string, Input>({
        {json("/home/u/a.zip"), std::string("/home/u/a.zip")},
        {json("/home/u/../v/a.zip"), std::string("/home/u/../v/a.zip")},
        {json("a.zip"), relative},
        {json("./a.zip"), relative},
        {json("~/a.zip"), relative},
        {json(nul), with_nul},
        {json(std::string("/tmp/a\0", 7)), with_nul},
        {json(""), empty},
        {json(3), refused("a string")},
    });
    // Only a whole component ".." goes up: "..x", "a..b" and "..." are ordinary names. "rel/../x"
    // breaks two rules and is answered with the relative one, which fixes the order of the checks.
    // "/../etc/passwd" is refused although nothing lies above the root.
    check<std::string, Save>({
        {json("/home/u/kesra-zip-settings.json"), std::string("/home/u/kesra-zip-settings.json")},
        {json("/home/u/..x/a..b/..."), std::string("/home/u/..x/a..b/...")},
        {json("/tmp/a/../../../../etc/passwd"), up},
        {json("/tmp/.."), up},
        {json("/../etc/passwd"), up},
        {json("rel/../x"), relative},
        {json(nul), with_nul},
        {json(""), empty},
    });
    // Where a field may be left out, its empty text means "not given", as its command reads it.
    check<std::optional<std::string>, MaybeInput>({
        {json(""), std::optional<std::string>("")},
        {json(nullptr), std::optional<std::string>()},
        {json("out"), relative},
        {json(nul), with_nul},
    });
    using Paths = std::vector<std::filesystem::path>;
    // `One` names no rule for this field, and the entries are held to the path checks all the
    // same. The refusal is then the text for a single path; "a list of paths" is the answer when
    // the shape is wrong.
    check<Paths>({
        {json::array({"/a", "b"}), refused("an absolute path")},
        {json::array({"/a", ""}), empty},
        {json::array({"/src", std::string("/src\0/x", 7)}), with_nul},
    });
}

// Every field that names a file is held to a path rule, and the files a save dialog chose are
// held to the rule that keeps ".." out.
TEST(CommandDoor, EveryPathFieldOfTheTableHasItsRule) {
    // The test finds path fields by these keys alone. A path under a new key is passed over by the
    // loop until that key is added here.
    const std::set<std::string_view> path_keys{"path", "paths", "dest", "destDir", "outDir"};
    // The commands whose path must carry the save rule. The names have to match the table's
    // spelling, because the lookup is an exact one.
    const std::set<std::string_view> saves{"settings_export", "backup_export", "recovery_key_export", "org_export"};
    for (const Command& c : command_table()) {
        for (const Field& f : c.fields) {
            if (!path_keys.contains(f.key))
                continue;
            SCOPED_TRACE(std::string(c.name) + " " + std::string(f.key));
            EXPECT_NE(f.path, PathRule::none);
            // An equality of two booleans checks both directions: a listed command without the
            // save rule fails, and so does a command that has the rule without being listed.
            EXPECT_EQ(f.path == PathRule::save, saves.contains(c.name));
        }
    }
}

TEST(CommandDoor, ObjectsArraysAndAnyValue) {
    // A braced list of pairs that start with a string becomes a JSON object, here {"a":1}. Arrays
    // are spelled `json::array` in this test so that the same notation cannot turn them into
    // objects.
    const auto object = read<One<JsonObject>>(json{{"a", 1}});
    ASSERT_TRUE(std::holds_alternative<One<JsonObject>>(object));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(std::get<0>(object).v.value, (json{{"a", 1}}));
    // If the value were accepted, `std::get` would throw for the wrong alternative, and the test
    // would fail through that exception.
    EXPECT_EQ(std::get<std::string>(read<One<JsonObject>>(json::array())), refused("an object").text);
    EXPECT_EQ(std::get<std::string>(read<One<JsonObject>>(json(nullptr))), kMissing.text);

    const auto array = read<One<JsonArray>>(json::array({1, "x"}));
    ASSERT_TRUE(std::holds_alternative<One<JsonArray>>(array));
    EXPECT_EQ(std::get<0>(array).v.value, json::array({1, "x"}));
    EXPECT_EQ(std::get<std::string>(read<One<JsonArray>>(json::object())), refused("an array").text);

    // A member of type `json` takes whatever the page sent, and null is a value like the others.
    // Only the absent key is refused, which sets this kind apart from the required ones above.
    check<json>({
        {json(3), json(3)},
        {json("x"), json("x")},
        {json::object(), json::object()},
        {json(nullptr), json(nullptr)},
        {std::nullopt, kMissing},
    });
}

TEST(CommandDoor, ConflictChoice) {
    const Refusal expected = refused("one of `overwrite`, `keep_both`, `skip`");
    // A choice comes as the bare word or as an object with that word as its one key and null as
    // the value. A payload other than null, a second key, an array or another letter case is
    // refused, each with the same text.
    check<ConflictChoice>({
        {json("skip"), ConflictChoice::skip},
        {json("overwrite"), ConflictChoice::overwrite},
        {json{{"keep_both", nullptr}}, ConflictChoice::keep_both},
        {json("Skip"), expected},
        {json{{"skip", 1}}, expected},
        {json{{"skip", nullptr}, {"overwrite", nullptr}}, expected},
        {json::array({"skip"}), expected},
        {std::nullopt, kMissing},
    });
}

TEST(CommandDoor, FixedWordsAlsoAsTheOneKeyObject) {
    // With the third argument of `field` set, the words follow the same two forms as the conflict
    // choice. The refusal lists the words in table order, joined by a bar. The number 0 is
    // refused, so an enumerator's index is no substitute for its word.
    check<Tool, ToolArgs>({
        {json("seven_zip"), Tool::seven_zip},
        {json("un_rar"), Tool::un_rar},
        {json{{"seven_zip", nullptr}}, Tool::seven_zip},
        {json{{"seven_zip", 1}}, refused("one of seven_zip|un_rar")},
        {json{{"seven_zip", nullptr}, {"un_rar", nullptr}}, refused("one of seven_zip|un_rar")},
        {json("SEVEN_ZIP"), refused("one of seven_zip|un_rar")},
        {json(0), refused("one of seven_zip|un_rar")},
        {json(nullptr), kMissing},
    });
    // Without the object form only the word itself.
    check<std::optional<Tool>, PlainToolArgs>({
        {json("un_rar"), std::optional<Tool>(Tool::un_rar)},
        {json(nullptr), std::optional<Tool>()},
        {json{{"un_rar", nullptr}}, refused("one of seven_zip|un_rar")},
    });
}

// The order in `fields()` is the order of the checks: `path` comes first, so a refusal there
// happens before either secret has been read. The tests below rely on that order.
struct SecretArgs {
    std::string path;
    SecretString password;
    std::optional<SecretString> confirm;
    static constexpr auto fields() {
        return std::array{field<&SecretArgs::path>("path"), field<&SecretArgs::password>("password"),
                          field<&SecretArgs::confirm>("confirm")};
    }
};

TEST(CommandDoor, SecretsMoveIntoTheRecordAndLeaveNoCopy) {
    // Both secrets contain "hunter2", so one search of the arguments afterwards finds a leftover
    // of either.
    json args = {{"path", "/a.zip"}, {"password", "hunter2-secret"}, {"confirm", "hunter2-again"}};
    SecretArgs record;
    EXPECT_EQ(parse_args("cmd", fields_of<SecretArgs>, args, &record), std::nullopt);
    EXPECT_EQ(record.password.view(), "hunter2-secret");
    ASSERT_TRUE(record.confirm);
    EXPECT_EQ(record.confirm->view(), "hunter2-again");
    // The dump writes out keys and values at every depth, so a copy left anywhere inside the
    // arguments would show.
    EXPECT_EQ(args.dump().find("hunter2"), std::string::npos) << args.dump();
}

TEST(CommandDoor, ASecretOfTheWrongTypeIsRefusedAndStillWiped) {
    // Local to this test, and within it this name hides the `Case` template above.
    struct Case {
        json args;
        std::string refusal;
    };
    // The secret sits where a plain string was expected, but also inside an array, inside an
    // object, and in a field behind the one that is refused. Wiping just the string at the top of
    // a secret field, or stopping at the first refusal, would leave "hunter2" in one of these.
    const std::vector<Case> cases = {
        {{{"path", "/a"}, {"password", json::array({"hunter2-secret"})}},
         "invalid args `password` for command `cmd`: expected a string"},
        {{{"path", "/a"}, {"password", {{"text", "hunter2-secret"}}}},
         "invalid args `password` for command `cmd`: expected a string"},
        {{{"path", "/a"}, {"password", 5}, {"confirm", "hunter2-secret"}},
         "invalid args `password` for command `cmd`: expected a string"},
        // A refusal before the secrets: they are wiped all the same.
        {{{"path", 3}, {"password", "hunter2-secret"}, {"confirm", json::array({"hunter2-secret"})}},
         "invalid args `path` for command `cmd`: expected a string"},
        {{{"password", "hunter2-secret"}}, "invalid args `path` for command `cmd`: command cmd missing required key path"},
    };
    // A copy of each case, because `parse_args` changes the arguments it is given and the list
    // itself is constant.
    for (auto c : cases) {
        SCOPED_TRACE(c.refusal);
        SecretArgs record;
        EXPECT_EQ(parse_args("cmd", fields_of<SecretArgs>, c.args, &record), c.refusal);
        EXPECT_EQ(c.args.dump().find("hunter2"), std::string::npos) << c.args.dump();
    }
}

TEST(CommandDoor, FieldsAreCheckedInOrderAndTheFirstRefusalCounts) {
    // Both values have the wrong type, and one answer comes back, for `path`, since it stands
    // first in `fields()`. The order of the keys in the JSON plays no part.
    json args = {{"path", 1}, {"password", 2}};
    SecretArgs record;
    EXPECT_EQ(parse_args("cmd", fields_of<SecretArgs>, args, &record),
              "invalid args `path` for command `cmd`: expected a string");
    // Keys the record does not name are left alone.
    json extra = {{"path", "/a"}, {"password", "p"}, {"other", 1}};
    EXPECT_EQ(parse_args("cmd", fields_of<SecretArgs>, extra, &record), std::nullopt);
}

// ---- The table ----

// A value of the field's kind, as the page would send it.
json example_of(const Field& f) {
    // Has to come before the switch: a text field with a path rule would refuse the plain "a" that
    // serves the other texts, because it is not absolute.
    if (f.kind == FieldKind::text && f.path != PathRule::none)
        return "/tmp/a.zip";
    switch (f.kind) {
    case FieldKind::text:
    case FieldKind::secret:
        return "a";
    case FieldKind::uuid:
        return kId;
    // The prefixed spelling is one that a plain `uuid` field is not given here, so the two kinds
    // have separate examples.
    case FieldKind::record_id:
        return "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e";
    case FieldKind::uuids:
        return json::array({kId});
    case FieldKind::whole:
    case FieldKind::whole32:
        return 50;
    // Negative on purpose of the kind: the same value would be refused by `whole` and `whole32`.
    case FieldKind::signed_whole:
        return -1;
    case FieldKind::number:
        return 120.5;
    case FieldKind::boolean:
        return true;
    // One example for both list kinds. The entry must be an absolute path for `paths`, and for
    // `texts` any string will do.
    case FieldKind::paths:
    case FieldKind::texts:
        return json::array({"/tmp/a.zip"});
    case FieldKind::object:
        return json::object();
    case FieldKind::array:
        return json::array();
    case FieldKind::any:
        return 1;
    case FieldKind::choice:
        return json{{"skip", nullptr}};
    // Takes the last word of the field's own list, so the example follows the table when words are
    // added. The object form is used where the field allows it, and the bare word otherwise.
    case FieldKind::words:
        return f.word_object ? json{{f.words.back(), nullptr}} : json(f.words.back());
    // An empty object must be enough for a nested record: the row test below expects these
    // arguments to be accepted.
    case FieldKind::record:
        return json::object();
    }
    // Reached when no case matches. Null then stands as the example, and a required field would
    // answer it as a missing key in most kinds, so the row test would point to it.
    return nullptr;
}

// Builds a complete set of arguments for a row. Required fields are always in it; nullable ones
// are added on request, so that both the shortest and the fullest call can be tried.
json record_of(const Command& c, bool with_nullables) {
    json args = json::object();
    for (const Field& f : c.fields) {
        if (!f.nullable || with_nullables)
            args[f.key] = example_of(f);
    }
    return args;
}

// A row may have no `make_record`; the result is then a null pointer, and the parser is called
// with no record to fill. Otherwise the shared pointer keeps the deleter it was made with, so the
// record is destroyed properly even through `void`.
std::shared_ptr<void> record_for(const Command& c) { return c.make_record ? c.make_record() : nullptr; }

TEST(CommandDoor, EveryRowReadsAnExampleOfItsArgumentsAndRefusesItsMissingKeys) {
    for (const Command& c : command_table()) {
        SCOPED_TRACE(std::string(c.name));
        for (const bool with_nullables : {false, true}) {
            // Built anew in each round, since parsing removes the secrets from the arguments and a
            // second read of the same object would not see them.
            json args = record_of(c, with_nullables);
            const auto record = record_for(c);
            EXPECT_EQ(parse_args(c.name, c.fields, args, record.get()), std::nullopt) << args.dump();
        }
        for (const Field& f : c.fields) {
            if (f.nullable)
                continue;
            // Starts from the full set, so the erased key is the one thing wrong with the call and
            // the refusal can concern no other field.
            json args = record_of(c, true);
            args.erase(std::string(f.key));
            const auto record = record_for(c);
            // The same sentence as `kMissing`, with the row's own names. The command appears twice
            // in it and the key twice.
            EXPECT_EQ(parse_args(c.name, c.fields, args, record.get()),
                      "invalid args `" + std::string(f.key) + "` for command `" + std::string(c.name) + "`: command " +
                          std::string(c.name) + " missing required key " + std::string(f.key));
        }
    }
}

TEST(CommandDoor, RowsReadTheExamplesThePageSends) {
    struct Case {
        std::string_view command;
        json args;
        bool accepted;
    };
    // A complete call that is accepted as it stands. The cases below change one key at a time, so
    // each result can be put down to that key.
    const json page = {{"query", ""}, {"sort", "created_at"}, {"descending", true}, {"offset", 0}, {"limit", 50}};
    // Takes the object by value, so `page` itself stays whole for the next case. `with` works the
    // same way.
    auto without = [](json j, const char* key) {
        j.erase(key);
        return j;
    };
    auto with = [](json j, const char* key, json v) {
        j[key] = std::move(v);
        return j;
    };
    const std::string job(kId);
    // The door judges shape and not meaning: a grace of -1 and the passcode "12a4" pass, since the
    // fields ask for a signed number and a text. The limit is bounded per field: 4294967296 is too
    // much for `ledger_page`, while `record_entries` takes 2^64 - 1. In the braces, {"/a", 3} is
    // an array, because its elements are not pairs that start with a string.
    const std::vector<Case> cases = {
        {"ledger_page", page, true},
        {"ledger_page", without(page, "limit"), false},
        {"ledger_page", with(page, "limit", -1), false},
        {"ledger_page", with(page, "limit", 2.5), false},
        {"ledger_page", with(page, "encrypted", nullptr), true},
        {"ledger_page", with(page, "encrypted", "yes"), false},
        {"ledger_page", with(page, "sort", "date"), false},
        {"ledger_page", with(page, "format", "pdf"), true},
        {"ledger_page", with(page, "format", "PDF"), false},
        {"ledger_page", with(page, "limit", 4294967295u), true},
        {"ledger_page", with(page, "limit", 4294967296u), false},
        {"ledger_search", {{"query", ""}, {"limit", 4294967296u}}, false},
        {"record_entries",
         {{"id", "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"},
          {"filter", ""},
          {"offset", 0},
          {"limit", 18446744073709551615u}},
         true},
        {"job_cancel", {{"jobId", job}}, true},
        {"job_cancel", {{"jobId", "not-a-uuid"}}, false},
        {"job_conflict", {{"jobId", job}, {"choice", "skip"}, {"all", false}}, true},
        {"job_conflict", {{"jobId", job}, {"choice", "Skip"}, {"all", false}}, false},
        {"job_conflict", {{"jobId", job}, {"choice", {{"keep_both", nullptr}}}, {"all", false}}, true},
        {"job_conflict", {{"jobId", job}, {"choice", {{"skip", 1}}}, {"all", false}}, false},
        {"job_conflict",
         {{"jobId", job}, {"choice", {{"skip", nullptr}, {"overwrite", nullptr}}}, {"all", false}},
         false},
        {"job_describe", {{"jobId", job}, {"title", "a.zip"}, {"inputs", {"/home/u/a.zip"}}}, true},
        {"open_tool_page", {{"tool", "inno_unp"}}, true},
        {"open_tool_page", {{"tool", "unrar"}}, false},
        {"open_tool_page", {{"tool", {{"un_rar", nullptr}}}}, true},
        {"external_tool_enable", {{"tool", "seven_zip"}, {"format", "iso"}}, true},
        {"external_tool_enable", {{"tool", "inno_unp"}, {"format", "inno_setup"}, {"path", nullptr}}, true},
        {"external_tool_enable", {{"tool", "seven_zip"}, {"format", "ISO"}}, false},
        {"external_tool_enable", {{"tool", "seven_zip"}, {"format", "iso"}, {"path", 1}}, false},
        {"external_tool_disable", {{"format", {{"iso", nullptr}}}}, true},
        {"external_tool_disable", {{"format", "7z"}}, false},
        {"external_tool_forget", {{"tool", "inno_unp"}}, true},
        {"external_tool_forget", {{"tool", {{"seven_zip", 1}}}}, false},
        {"open_license_doc", {{"doc", "notices"}}, true},
        {"open_license_doc", {{"doc", "EULA"}}, false},
        {"support_link_open", {{"kind", {{"instagram", nullptr}}}}, true},
        {"support_link_open", {{"kind", "facebook"}}, false},
        {"identify_files", {{"paths", "/tmp/a.zip"}}, false},
        {"panel_release", {{"jobIds", {job}}}, true},
        {"panel_release", {{"jobIds", {"x"}}}, false},
        {"compress_start", {{"paths", {"/a", 3}}, {"opts", json::object()}}, false},
        {"popup_title", json::object(), true},
        {"popup_title", {{"name", 3}}, false},
        {"settings_patch", {{"patch", json::array()}}, true},
        {"settings_patch", json::object(), false},
        {"password_reveal", {{"id", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}}, true},
        {"quick_place", {{"height", 212}, {"show", true}}, true},
        {"default_password_set", {{"kind", "zip"}, {"password", "s3cret"}}, true},
        {"default_password_set", {{"kind", "zip"}, {"password", 7}}, false},
        {"lock_enable", {{"method", "none"}}, true},
        {"lock_enable", {{"method", "passcode"}, {"passcode", "1234"}, {"confirm", nullptr}}, true},
        {"lock_enable", {{"method", "Passcode"}}, false},
        {"lock_enable", {{"method", "passcode"}, {"passcode", 1234}}, false},
        {"lock_set_grace", {{"secs", -1}}, true},
        {"lock_set_grace", {{"secs", 120}}, true},
        {"lock_set_grace", {{"secs", 2.5}}, false},
        {"lock_set_grace", {{"secs", "60"}}, false},
        {"lock_verify_passcode", {{"code", "12a4"}}, true},
        {"lock_verify_passcode", {{"code", 1234}}, false},
        {"lock_recovery_proof", {{"path", "/tmp/k.kesrakey"}, {"passphrase", "p"}}, true},
        // The paths inside the option records and the restore source are held to the same rules.
        {"compress_start", {{"paths", {"/a"}}, {"opts", {{"output", "/tmp/a.zip"}, {"out_dir", "/tmp"}}}}, true},
        {"compress_start", {{"paths", {"/a"}}, {"opts", {{"output", ""}, {"out_dir", ""}}}}, true},
        {"compress_start", {{"paths", {"/a"}}, {"opts", {{"output", "/tmp/x/../a.zip"}}}}, false},
        {"compress_start", {{"paths", {"/a"}}, {"opts", {{"output", "a.zip"}}}}, false},
        {"compress_start", {{"paths", {"/a"}}, {"opts", {{"output", std::string("/tmp/a\0.zip", 11)}}}}, false},
        {"compress_each_start", {{"paths", {"/a"}}, {"opts", {{"out_dir", "out"}}}}, false},
        {"pdf_protect_start", {{"paths", {"/a.pdf"}}, {"opts", {{"out_dir", "out"}}}}, false},
        {"backup_import",
         {{"source", {{"kind", "backup"}, {"path", "/tmp/b.kesrabackup"}}}, {"passphrase", "p"}, {"replace", false}},
         true},
        {"settings_export", {{"path", "/tmp/s/../s.json"}}, false},
        {"settings_import", {{"path", "/tmp/s/../s.json"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const Command* row = find_command(c.command);
        // Fatal, because the row is dereferenced next. A misspelled command name ends the test
        // here.
        ASSERT_NE(row, nullptr);
        json args = c.args;
        const auto record = record_for(*row);
        // Compares acceptance alone; the refusal texts are pinned down by the tests of the single
        // kinds.
        EXPECT_EQ(!parse_args(row->name, row->fields, args, record.get()).has_value(), c.accepted);
    }
}

TEST(CommandDoor, NamesAreFoundExactly) {
    // The lookup folds no letter case and trims no spaces, and an empty name finds nothing instead
    // of the first row.
    EXPECT_NE(find_command("window_ready"), nullptr);
    EXPECT_EQ(find_command("Window_ready"), nullptr);
    EXPECT_EQ(find_command("window_ready "), nullptr);
    EXPECT_EQ(find_command(""), nullptr);
    const auto table = command_table();
    // Looks for a neighbour that does not rise. With `>=` an equal pair counts as well, so
    // reaching the end means the names are strictly ascending: sorted and free of duplicates.
    EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const Command& a, const Command& b) {
                    return a.name >= b.name;
                }) == table.end());
}

TEST(CommandDoor, TheSecretsOfUnbuiltCommandsAreWipedToo) {
    const Command* row = find_command("strength_for_password");
    ASSERT_NE(row, nullptr);
    json args = {{"password", "first-hunter2"}};
    // A row built meanwhile reads into its record.
    const std::shared_ptr<void> record = row->make_record ? row->make_record() : nullptr;
    EXPECT_EQ(parse_args(row->name, row->fields, args, record.get()), std::nullopt);
    EXPECT_EQ(args.dump().find("hunter2"), std::string::npos) << args.dump();
}

// ---- Pending saves ----

class StepClock final : public Clock {
public:
    // Returns the public field, so a test moves time by adding to `now` and nothing has to sleep.
    std::chrono::steady_clock::time_point monotonic_now() const override { return now; }
    // Stays at the epoch however far `now` is moved, so an expiry measured on the wall clock would
    // not show up in this test.
    std::chrono::system_clock::time_point wall_now() const override { return {}; }
    std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
};

TEST(CommandDoorContext, PendingSavesGoAtSixHundredSecondsSweptOnInsertAndLookup) {
    StepClock clock;
    PendingSaves<std::string> saves;
    const Uuid a = id();
    Uuid b = id();
    // Flips the lowest bit of the last byte, 0x0e to 0x0f, which gives a second id that differs
    // from the first in that bit alone.
    b.bytes[15] ^= 1;
    saves.insert(clock, a, "first");
    clock.now += std::chrono::seconds(300);
    saves.insert(clock, b, "second");
    // Now 599 s after the first insertion and 299 s after the second. The first must still be
    // there, and one second later it must be gone, so the limit belongs to the expired side.
    clock.now += std::chrono::seconds(299);
    EXPECT_TRUE(saves.contains(clock, a));
    clock.now += std::chrono::seconds(1);
    // 600 s after its insertion the first is gone, by lookup; the second has 300 s left.
    EXPECT_EQ(saves.take(clock, a), std::nullopt);
    EXPECT_EQ(saves.size(clock), 1u);
    clock.now += std::chrono::seconds(299);
    // This is second 899, which is 599 s after "second" went in at 300. `take` hands out the value
    // and removes it, so the next call for the same id finds nothing, although the time is not up.
    EXPECT_EQ(saves.take(clock, b), std::optional<std::string>("second"));
    EXPECT_EQ(saves.take(clock, b), std::nullopt);

    // An insert sweeps what has expired meanwhile.
    saves.insert(clock, a, "again");
    clock.now += std::chrono::seconds(600);
    saves.insert(clock, b, "late");
    EXPECT_EQ(saves.size(clock), 1u);
    EXPECT_TRUE(saves.contains(clock, b));
}

// ---- Window titles (the core's text table) ----

TEST(WindowTitles, InBothLanguagesWithThePopupName) {
    struct Case {
        bool english;
        std::string_view label;
        std::optional<std::string> name;
        std::string title;
    };
    // `list` and `identify` put the popup's name before the title, or the program's name when
    // there is none. `main`, `quick` and `progress` ignore a name. The file called "{name}.zip"
    // must come out unchanged: text from the name is not filled in a second time.
    const std::vector<Case> cases = {
        {true, "main", std::nullopt, "Kesra-ZIP"},
        {false, "main", "a.zip", "Kesra-ZIP"},
        {true, "quick", "a.zip", "Kesra-ZIP"},
        {true, "list", std::nullopt, "Kesra-ZIP - Contents"},
        {false, "list", std::nullopt, "Kesra-ZIP - 中身を確認"},
        {true, "list", "a.zip", "a.zip - Contents"},
        {false, "identify", "b.pdf", "b.pdf - 何のファイルか調べる"},
        {true, "identify", std::nullopt, "Kesra-ZIP - What is this file?"},
        {true, "identify", "{name}.zip", "{name}.zip - What is this file?"},
        {true, "progress", "x", "Kesra-ZIP progress"},
        {false, "progress", std::nullopt, "Kesra-ZIP の進捗"},
    };
    AppState state;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.english ? " en" : " ja"));
        // One state serves all the cases, so the name is set before each title is read. An empty
        // optional clears what an earlier case left for that label.
        popup_name_set(state, c.label, c.name);
        EXPECT_EQ(window_title(state, c.label, c.english ? Language::En : Language::Ja), c.title);
    }
    // Another state's windows have names of their own.
    const AppState other;
    EXPECT_EQ(window_title(other, "list", Language::En), "Kesra-ZIP - Contents");
    // The last `list` case set "a.zip". The later cases for `identify` and `progress` did not
    // touch it, so names are kept per label as well as per state.
    EXPECT_EQ(window_title(state, "list", Language::En), "a.zip - Contents");
    for (const char* label : {"main", "quick", "list", "identify", "progress"})
        popup_name_set(state, label, std::nullopt);
}

} // namespace
} // namespace kesra::app
