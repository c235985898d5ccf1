// The shapes of what the back end sends the page: each command's answer (answers.hpp, beside the
// command table) and each event's payload (events.hpp), in the door's field kinds. The build writes
// them into the page's types with the arguments (frontend_api.hpp); the command rig of the tests
// checks every answer and event it sees against them.
//
// A record is declared once and named by the types that hold it:
//
//     inline constexpr wire::Record kReplayFailure{"ReplayFailure", {{"path", wire::text}, {"code", wire::text}}};
//     inline constexpr wire::Record kReplayOutcome{"ReplayOutcome",
//         {{"started", wire::whole}, {"failed", wire::list(kReplayFailure)}}};
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/door.hpp"

namespace kesra::app::wire {

struct Record;

enum class Form : std::uint8_t {
    null,   // always null
    leaf,   // a value of the door's kind
    record, // a record
    list,   // an array of records, or of leaves of the kind
    one_of, // one of the records: a union, told apart by their fixed words
};

struct Type {
    Form form = Form::null;
    FieldKind kind = FieldKind::any;
    std::span<const std::string_view> words{};
    const Record* record = nullptr;
    std::span<const Record* const> variants{};
    bool nullable = false;
};

// A key of a record; an optional one may be absent.
struct Member {
    std::string_view key;
    Type type;
    bool optional = false;
};

// A named record that keeps its members itself, so that a declaration is one expression.
struct Record {
    static constexpr std::size_t kMost = 40;
    std::string_view name;
    std::array<Member, kMost> held{};
    std::size_t count = 0;

    template <std::size_t N>
    constexpr Record(std::string_view record_name, const Member (&members)[N]) : name(record_name), count(N) {
        static_assert(N <= kMost, "a record of more members than a record holds");
        std::copy(members, members + N, held.begin());
    }
    constexpr std::span<const Member> members() const { return {held.data(), count}; }
};

inline constexpr Type null{};
constexpr Type leaf(FieldKind kind) { return Type{Form::leaf, kind}; }
inline constexpr Type text = leaf(FieldKind::text);
inline constexpr Type uuid = leaf(FieldKind::uuid);
inline constexpr Type whole = leaf(FieldKind::whole);
inline constexpr Type signed_whole = leaf(FieldKind::signed_whole);
inline constexpr Type number = leaf(FieldKind::number);
inline constexpr Type boolean = leaf(FieldKind::boolean);
inline constexpr Type texts = leaf(FieldKind::texts);
inline constexpr Type uuids = leaf(FieldKind::uuids);
inline constexpr Type object = leaf(FieldKind::object);
inline constexpr Type any = leaf(FieldKind::any);

constexpr Type record(const Record& r) { return Type{Form::record, FieldKind::record, {}, &r}; }
constexpr Type list(const Record& r) { return Type{Form::list, FieldKind::record, {}, &r}; }
constexpr Type list(Type item) { return Type{Form::list, item.kind, item.words}; }
constexpr Type one_of(std::span<const Record* const> variants) {
    return Type{Form::one_of, FieldKind::record, {}, nullptr, variants};
}
constexpr Type nullable(Type t) {
    t.nullable = true;
    return t;
}
constexpr Member optional(std::string_view key, Type type) { return Member{key, type, true}; }

// A fixed word list as a literal: words<"installed", "portable">.
template <std::size_t N> struct Word {
    char chars[N]{};
    constexpr Word(const char (&s)[N]) { std::copy(s, s + N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};
template <Word... W> inline constexpr std::array<std::string_view, sizeof...(W)> word_list{W.view()...};
template <Word... W> inline constexpr Type words = Type{Form::leaf, FieldKind::words, word_list<W...>};
// The records of a union, in the order the page's type lists them.
template <const Record&... R> inline constexpr std::array<const Record*, sizeof...(R)> records_of{&R...};
template <const Record&... R> inline constexpr Type variants = one_of(records_of<R...>);

// A command's answer, or an event and its payload.
struct Named {
    std::string_view name;
    Type type;
};

// The tables, sorted by name.
std::span<const Named> answer_table();
std::span<const Named> event_table();
const Type* answer_of(std::string_view command);
const Type* event_of(std::string_view event);

// Where the value does not have the shape, and why; nothing when it has. A record's keys must be
// its members, no more.
std::optional<std::string> mismatch(const Type& type, const nlohmann::json& value);

constexpr bool sorted_names(std::span<const Named> table) {
    return std::is_sorted(table.begin(), table.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
}

} // namespace kesra::app::wire
