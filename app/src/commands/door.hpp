// The one door from the page to the back end. Every command is a row of the table (table.cpp): its
// name, its argument record, where it runs (at once on the main thread, or as a task of the task
// pool) and its handler. The door checks the call's arguments and moves them into the record in one
// pass, runs the handler with a CommandContext, and sends its Answer; a CoreError becomes the
// page's error record here and nowhere else.
//
// A command declares its argument record once, as a struct with a field table:
//
//     struct JobIdArgs {
//         Uuid job_id;
//         static constexpr auto fields() { return std::array{field<&JobIdArgs::job_id>("jobId")}; }
//     };
//     namespace commands { Result<Answer> job_cancel(CommandContext& context, const JobIdArgs& args); }
//
// and its row is command<JobIdArgs, commands::job_cancel>("job_cancel", M). The kind of
// a field follows from its member's type (the table in FieldKind); std::optional makes it nullable
// (null or absent gives nothing); a field of any value takes null as a value.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/job_reporter.hpp"
#include "kesra/path_rule.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/error_dto.hpp"

namespace kesra::app {

class CommandContext;

enum class Runs : std::uint8_t { main_thread, task };

// What a handler answers: a JSON value, JSON text sent exactly as written (keys in the writer's
// order), the page's error record, or a refusal in the shell's own text (the window commands').
class Answer {
public:
    enum class Form : std::uint8_t { value, text, wiping_text, secret_text, error, shell_text };

    Answer() = default; // null
    Answer(nlohmann::json value) : value_(std::move(value)) {}
    static Answer text(std::string json_text) { return {Form::text, std::move(json_text)}; }
    // JSON text that holds a secret: it stays in wiping buffers up to WebKit's call.
    static Answer text(SecretString json_text) { return {Form::secret_text, {}, std::move(json_text)}; }
    // JSON text written straight into the wiping buffer it is sent from, as the shell sends every
    // answer, but plain: it holds no secret, only what the ledger keeps private at rest.
    static Answer wiping_text(SecretString json_text) { return {Form::wiping_text, {}, std::move(json_text)}; }
    // A buffer to write a wiping_text answer in: the one the last such answer sent from this thread
    // left behind, wiped, so that pages of rows do not each allocate, zero and free their text (and
    // fault fresh memory in when the allocator gave the last one back); empty when none is kept.
    static SecretString wiping_buffer();
    static Answer error(ErrorDto error) { return {Form::error, {}, {}, std::move(error)}; }
    static Answer shell_refusal(std::string text) { return {Form::shell_text, std::move(text)}; }

    Form form() const { return form_; }
    const nlohmann::json& value() const { return value_; }
    // The JSON text of a text answer, or the refusal of a shell_text one.
    const std::string& written() const { return text_; }
    const ErrorDto& error_record() const { return error_; }

    // Answers the call with it.
    void send(shell::Reply& reply) &&;

private:
    Answer(Form form, std::string text, SecretString secret = {}, ErrorDto error = {})
        : form_(form), text_(std::move(text)), secret_(std::move(secret)), error_(std::move(error)) {}

    Form form_ = Form::value;
    nlohmann::json value_;
    std::string text_;
    SecretString secret_;
    ErrorDto error_;
};

// A secret as JSON string text for an answer, between `before` and `after` (JSON text of the
// record around it), written straight into a wiping buffer; INTERNAL when it is not UTF-8.
Result<SecretString> secret_json_text(const SecretString& secret, std::string_view before = {},
                                      std::string_view after = {});

// ---- Argument kinds ----

// A record id as the page may write it: 32 hex digits, hyphenated, braced or after "urn:uuid:",
// hex digits in either case.
struct RecordId {
    Uuid id;
    bool operator==(const RecordId&) const = default;
};
std::optional<Uuid> record_id_parse(std::string_view text);

struct JsonObject {
    nlohmann::json value = nlohmann::json::object();
};
struct JsonArray {
    nlohmann::json value = nlohmann::json::array();
};

// The member type of each kind:
//   text std::string            secret SecretString       uuid Uuid             record_id RecordId
//   uuids std::vector<Uuid>     whole std::uint64_t       whole32 std::uint32_t signed_whole std::int64_t
//   number double               boolean bool              paths std::vector<std::filesystem::path>
//   texts std::vector<std::string>                        object JsonObject     array JsonArray
//   any nlohmann::json          choice ConflictChoice     words an enum with its word list
//   record a DoorRecord: an object, or an array in field order
enum class FieldKind : std::uint8_t {
    text, secret, uuid, record_id, uuids, whole, whole32, signed_whole, number, boolean,
    paths, texts, object, array, any, choice, words, record,
};

// A kind's name in the page's run-time table, what a refusal says it expects, its type on the
// page, and whether a JSON value has its shape (as the answer and event checks see it). The words
// kind takes all but its name from the field's words, the choice and record kinds their page type
// from the field: those are left empty.
struct FieldKindForm {
    FieldKind kind;
    std::string_view name;
    std::string_view expected;
    std::string_view page_type;
    bool (*shaped)(const nlohmann::json& value) = nullptr;
};
const FieldKindForm& field_kind_form(FieldKind kind);

// A record inside a command's record (an operation's options): its own field table, every member
// optional, and the name its refusals give. It is read from an object by key (other keys ignored)
// or from an array in field order, and refused with the JSON reader's texts ("invalid type: ...,
// expected struct <name>"); its secrets leave the value first, and the whole value is wiped after.
template <class T>
concept DoorRecord = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::fields();
};

struct Field;
using FieldRead = bool (*)(const Field& field, nlohmann::json& value, void* record);
// A record field's reader: the reader's message when the value does not hold.
using FieldReadText = std::optional<std::string> (*)(nlohmann::json& value, void* record);
// The member's value as JSON, null while an optional one is unset.
using FieldWrite = nlohmann::json (*)(const Field& field, const void* record);
using RecordFields = std::span<const Field> (*)();

struct Field {
    std::string_view key;
    FieldKind kind = FieldKind::text;
    bool nullable = false;
    std::span<const std::string_view> words{};
    bool word_object = false; // words: also the one-key object form {"word": null}
    // Checks the value and moves it into the record; false when it does not hold.
    FieldRead read = nullptr;
    // Record fields: in place of `read`.
    FieldReadText read_text = nullptr;
    // Text and paths fields that name files.
    PathRule path = PathRule::none;
    // Record fields: the record's name and fields.
    std::string_view record_name{};
    RecordFields record_fields = nullptr;
    // Writes the member; none for secrets and the kinds a record never holds.
    FieldWrite write = nullptr;
};

// Overwrites every string inside the value, then drops them: what a refused call held.
void wipe_json(nlohmann::json& value);

// The readers of each member type; `out` receives the value. A secret's text in the JSON value is
// overwritten whether it reads or not.
bool read_field(const Field& f, nlohmann::json& v, std::string* out);
bool read_field(const Field& f, nlohmann::json& v, SecretString* out);
bool read_field(const Field& f, nlohmann::json& v, Uuid* out);
bool read_field(const Field& f, nlohmann::json& v, RecordId* out);
bool read_field(const Field& f, nlohmann::json& v, std::vector<Uuid>* out);
bool read_field(const Field& f, nlohmann::json& v, std::uint64_t* out);
bool read_field(const Field& f, nlohmann::json& v, std::uint32_t* out);
bool read_field(const Field& f, nlohmann::json& v, std::int64_t* out);
bool read_field(const Field& f, nlohmann::json& v, double* out);
bool read_field(const Field& f, nlohmann::json& v, bool* out);
bool read_field(const Field& f, nlohmann::json& v, std::vector<std::filesystem::path>* out);
bool read_field(const Field& f, nlohmann::json& v, std::vector<std::string>* out);
bool read_field(const Field& f, nlohmann::json& v, JsonObject* out);
bool read_field(const Field& f, nlohmann::json& v, JsonArray* out);
bool read_field(const Field& f, nlohmann::json& v, nlohmann::json* out);
bool read_field(const Field& f, nlohmann::json& v, ConflictChoice* out);
// The index of the word in the field's list.
bool read_word(const Field& f, const nlohmann::json& v, std::size_t& index);
template <class E>
    requires(std::is_enum_v<E> && !std::is_same_v<E, ConflictChoice>)
bool read_field(const Field& f, nlohmann::json& v, E* out) {
    std::size_t index = 0;
    if (!read_word(f, v, index))
        return false;
    *out = static_cast<E>(index);
    return true;
}

template <class Args> inline constexpr auto fields_of = Args::fields();

// Every field of the record from `value`, an object or an array (DoorRecord): the refusal of the
// first that does not hold, or nothing. The value is wiped either way.
std::optional<std::string> read_record(std::string_view name, std::span<const Field> fields, nlohmann::json& value,
                                       void* record);
template <DoorRecord T> std::optional<std::string> read_record(nlohmann::json& value, T& out) {
    out = T{};
    return read_record(T::record_name, fields_of<T>, value, &out);
}

// The record's fields as an object, but for its secrets: null for an unset one, keys in ascending
// byte order.
nlohmann::json write_record(std::span<const Field> fields, const void* record);
template <DoorRecord T> nlohmann::json write_record(const T& record) { return write_record(fields_of<T>, &record); }

// The writers of the member types a record's field may hold.
nlohmann::json write_value(const Field& f, bool v);
nlohmann::json write_value(const Field& f, std::uint64_t v);
nlohmann::json write_value(const Field& f, const std::string& v);
// The word of the field's list.
nlohmann::json write_word(const Field& f, std::size_t index);
template <class E>
    requires(std::is_enum_v<E> && !std::is_same_v<E, ConflictChoice>)
nlohmann::json write_value(const Field& f, E v) {
    return write_word(f, static_cast<std::size_t>(v));
}

namespace door_detail {

template <class T> struct Nullable {
    using type = T;
    static constexpr bool value = false;
};
template <class T> struct Nullable<std::optional<T>> {
    using type = T;
    static constexpr bool value = true;
};

template <class M> struct MemberOf;
template <class C, class T> struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

template <class T> constexpr FieldKind kind_of() {
    if constexpr (std::is_same_v<T, std::string>) return FieldKind::text;
    else if constexpr (std::is_same_v<T, SecretString>) return FieldKind::secret;
    else if constexpr (std::is_same_v<T, Uuid>) return FieldKind::uuid;
    else if constexpr (std::is_same_v<T, RecordId>) return FieldKind::record_id;
    else if constexpr (std::is_same_v<T, std::vector<Uuid>>) return FieldKind::uuids;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return FieldKind::whole;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return FieldKind::whole32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return FieldKind::signed_whole;
    else if constexpr (std::is_same_v<T, double>) return FieldKind::number;
    else if constexpr (std::is_same_v<T, bool>) return FieldKind::boolean;
    else if constexpr (std::is_same_v<T, std::vector<std::filesystem::path>>) return FieldKind::paths;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return FieldKind::texts;
    else if constexpr (std::is_same_v<T, JsonObject>) return FieldKind::object;
    else if constexpr (std::is_same_v<T, JsonArray>) return FieldKind::array;
    else if constexpr (std::is_same_v<T, nlohmann::json>) return FieldKind::any;
    else if constexpr (std::is_same_v<T, ConflictChoice>) return FieldKind::choice;
    else if constexpr (DoorRecord<T>) return FieldKind::record;
    else {
        static_assert(std::is_enum_v<T>, "no argument kind for this member type");
        return FieldKind::words;
    }
}

template <auto Member> bool read_member(const Field& f, nlohmann::json& v, void* record) {
    using M = MemberOf<decltype(Member)>;
    using N = Nullable<typename M::Type>;
    auto& slot = static_cast<typename M::Class*>(record)->*Member;
    if constexpr (N::value)
        return read_field(f, v, &slot.emplace());
    else
        return read_field(f, v, &slot);
}

template <auto Member> std::optional<std::string> read_record_member(nlohmann::json& v, void* record) {
    using M = MemberOf<decltype(Member)>;
    using N = Nullable<typename M::Type>;
    auto& slot = static_cast<typename M::Class*>(record)->*Member;
    if constexpr (N::value)
        return read_record(v, slot.emplace());
    else
        return read_record(v, slot);
}

template <class T> std::span<const Field> record_fields_of() { return fields_of<T>; }

template <class T>
concept Writable = requires(const Field& f, const T& v) {
    { write_value(f, v) } -> std::same_as<nlohmann::json>;
};

template <auto Member> nlohmann::json write_member(const Field& f, const void* record) {
    using M = MemberOf<decltype(Member)>;
    const auto& slot = static_cast<const typename M::Class*>(record)->*Member;
    if constexpr (Nullable<typename M::Type>::value)
        return slot ? write_value(f, *slot) : nlohmann::json();
    else
        return write_value(f, slot);
}

template <auto Member> constexpr FieldWrite writer_of() {
    using T = typename Nullable<typename MemberOf<decltype(Member)>::Type>::type;
    if constexpr (Writable<T>)
        return &write_member<Member>;
    else
        return nullptr;
}

} // namespace door_detail

// A field of the record, its kind from the member's type.
template <auto Member> constexpr Field field(std::string_view key) {
    using T = typename door_detail::MemberOf<decltype(Member)>::Type;
    using N = door_detail::Nullable<T>;
    constexpr FieldKind kind = door_detail::kind_of<typename N::type>();
    static_assert(kind != FieldKind::words, "a word field needs its words");
    if constexpr (kind == FieldKind::record)
        return Field{key,
                     kind,
                     N::value,
                     {},
                     false,
                     nullptr,
                     &door_detail::read_record_member<Member>,
                     PathRule::none,
                     N::type::record_name,
                     &door_detail::record_fields_of<typename N::type>};
    else if constexpr (kind == FieldKind::paths)
        return Field{key, kind, N::value, {}, false, &door_detail::read_member<Member>, nullptr, PathRule::input};
    else
        return Field{key,     kind, N::value, {}, false, &door_detail::read_member<Member>, nullptr, PathRule::none, {},
                     nullptr, door_detail::writer_of<Member>()};
}
// A text field that names a file: `rule` says what it must hold.
template <auto Member> constexpr Field field(std::string_view key, PathRule rule) {
    using T = typename door_detail::MemberOf<decltype(Member)>::Type;
    static_assert(door_detail::kind_of<typename door_detail::Nullable<T>::type>() == FieldKind::text,
                  "a path field is a text field");
    Field f = field<Member>(key);
    f.path = rule;
    return f;
}
// A field of fixed words, the member an enum in the words' order; `object_form` also takes
// {"word": null}.
template <auto Member>
constexpr Field field(std::string_view key, std::span<const std::string_view> words, bool object_form = false) {
    using T = typename door_detail::MemberOf<decltype(Member)>::Type;
    using N = door_detail::Nullable<T>;
    return Field{key,     FieldKind::words, N::value, words, object_form, &door_detail::read_member<Member>, nullptr,
                 PathRule::none, {},          nullptr,  door_detail::writer_of<Member>()};
}

// The record of a command without arguments.
struct NoArgs {
    static constexpr std::array<Field, 0> fields() { return {}; }
};

// The record of a command over one file the page names.
struct PathArgs {
    std::string path;
    static constexpr auto fields() { return std::array{field<&PathArgs::path>("path", PathRule::input)}; }
};

// The record of a command over files the page names.
struct PathsArgs {
    std::vector<std::filesystem::path> paths;
    static constexpr auto fields() { return std::array{field<&PathsArgs::paths>("paths")}; }
};

// The record of a command over one ledger record.
struct RecordIdArgs {
    RecordId id;
    static constexpr auto fields() { return std::array{field<&RecordIdArgs::id>("id")}; }
};

// Every field of `fields` in order, read from `args` into `record`: the shell's text for the first
// that does not hold, or nothing. The secrets of the call are wiped from `args` either way.
std::optional<std::string> parse_args(std::string_view command, std::span<const Field> fields, nlohmann::json& args,
                                      void* record);

// The same for a call's arguments: its secrets open under the call's seal, sealed from a view and
// plain from no view.
std::optional<std::string> parse_call_args(shell::InvokeCall& call, std::span<const Field> fields, void* record);

// ---- Rows ----

using ErasedHandler = Result<Answer> (*)(CommandContext& context, const void* record);

struct Command {
    std::string_view name;
    std::span<const Field> fields;
    Runs runs = Runs::main_thread;
    // A fresh record, and the handler over it.
    std::shared_ptr<void> (*make_record)() = nullptr;
    ErasedHandler handler = nullptr;
};

template <class Args, Result<Answer> (*Handler)(CommandContext&, const Args&)>
constexpr Command command(std::string_view name, Runs runs) {
    return Command{name, fields_of<Args>, runs, [] { return std::static_pointer_cast<void>(std::make_shared<Args>()); },
                   [](CommandContext& context, const void* record) {
                       return Handler(context, *static_cast<const Args*>(record));
                   }};
}

// The rows, sorted by name.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Each command's secret fields, records' included, as {command: [[key, ...], ...]}: the fields a
// view's page sends sealed.
nlohmann::json secret_field_paths();

// True when the name is a command of the table; the call is then answered, now or later, by its
// handler with a CommandContext over `state`.
bool invoke_dispatch(AppState& state, shell::InvokeCall& call);

} // namespace kesra::app
