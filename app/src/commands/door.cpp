/*
 * Turns a call from the page into a filled C++ record, runs the handler of its row over that
 * record and sends the answer back. invoke_dispatch leads: find_command looks up the row,
 * parse_call_args lets each field's reader write its value into the record, the rest of the
 * arguments is wiped, and run_row calls the handler at once or in a pool task. Secrets are opened
 * during the reading, with t_reading telling the secret reader which call they belong to, so
 * arguments must be read on the thread that set it. The same field descriptions serve write_record
 * and secret_field_paths.
 */
#include "commands/door.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "commands/context.hpp"
#include "kesra/json.hpp"
#include "kesra/utf8.hpp"
#include "shell/pools.hpp"
#include "shell/wiping_json.hpp"
#include "state/app_state.hpp"
#include "state/ledger_pages.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;

// The buffer of the last wiping_text answer this thread sent, wiped, for the next one; a larger one
// goes back to the allocator.
constexpr std::size_t kKeptAnswerBuffer = std::size_t{256} << 10;
// Taken by wiping_buffer and given back by send, both without a lock since each thread has its
// own. The limit is 262144 bytes, so a thread holds on to no larger buffer between answers.
thread_local SecretString t_kept_answer;

// The call whose arguments the door is reading, for the secret reader: what its page sealed opens
// only under the call's own command, key and number.
thread_local const shell::InvokeCall* t_reading = nullptr;

// The secret fields of the record as paths of keys, below `above`.
void secret_paths(std::span<const Field> fields, json& above_path, json& out) {
    // above_path works as a stack: the key goes on, a secret copies the whole path to out, a
    // record goes one level down, and the key comes off again, so the caller gets its path back
    // unchanged. A record auth with a secret pin adds ["auth","pin"].
    for (const Field& f : fields) {
        above_path.push_back(std::string(f.key));
        if (f.kind == FieldKind::secret)
            out.push_back(above_path);
        else if (f.kind == FieldKind::record && f.record_fields)
            secret_paths(f.record_fields(), above_path, out);
        above_path.erase(above_path.size() - 1);
    }
}

bool all_strings(const json& v) {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& item) { return item.is_string(); });
}

bool a_string(const json& v) {
    return v.is_string();
}

bool anything(const json&) {
    return true;
}

// A signed integer counts when it is not below zero, as JSON built in code may hold 5 as signed.
// The upper bound of whole32 is not tested here but in its read_field.
bool non_negative(const json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// In FieldKind's order.
constexpr std::array<FieldKindForm, 18> kKindForms{{
    {FieldKind::text, "text", "a string", "string", a_string},
    {FieldKind::secret, "secret", "a string", "string", a_string},
    {FieldKind::uuid, "uuid", "a UUID", "string", a_string},
    {FieldKind::record_id, "record_id", "a UUID", "string", a_string},
    {FieldKind::uuids, "uuids", "a list of UUIDs", "string[]", all_strings},
    {FieldKind::whole, "whole", "a whole number", "number", non_negative},
    {FieldKind::whole32, "whole32", "a whole number of at most 4294967295", "number", non_negative},
    {FieldKind::signed_whole, "signed_whole", "an integer", "number",
     [](const json& v) { return v.is_number_integer(); }},
    {FieldKind::number, "number", "a number", "number", [](const json& v) { return v.is_number(); }},
    {FieldKind::boolean, "boolean", "a boolean", "boolean", [](const json& v) { return v.is_boolean(); }},
    {FieldKind::paths, "paths", "a list of paths", "string[]", all_strings},
    {FieldKind::texts, "texts", "a list of strings", "string[]", all_strings},
    {FieldKind::object, "object", "an object", "Record<string, unknown>", [](const json& v) { return v.is_object(); }},
    {FieldKind::array, "array", "an array", "unknown[]", [](const json& v) { return v.is_array(); }},
    {FieldKind::any, "any", "a value", "unknown", anything},
    {FieldKind::choice, "choice", "one of `overwrite`, `keep_both`, `skip`", {}, anything},
    {FieldKind::words, "words", {}, {}, nullptr},
    {FieldKind::record, "record", "a record", {}, anything},
}};
// field_kind_form uses the kind as an index without searching, so a row out of place would give
// another kind's texts. A row left out fails as well, because the unfilled end of the array holds
// kind zero.
static_assert([] {
    for (std::size_t i = 0; i < kKindForms.size(); ++i)
        if (static_cast<std::size_t>(kKindForms[i].kind) != i)
            return false;
    return true;
}());

// What the refusal says a kind expects.
std::string expected_text(const Field& f) {
    if (f.kind != FieldKind::words)
        return std::string(field_kind_form(f.kind).expected);
    std::string words;
    for (const auto w : f.words) {
        if (!words.empty())
            words += '|';
        words += w;
    }
    return "one of " + words;
}

// The path refusal of a value that is of the field's type; other values are left to the reader.
std::optional<std::string> path_value_refusal(const Field& f, const json& v) {
    if (f.path == PathRule::none)
        return std::nullopt;
    if (v.is_string())
        return path_rule_refusal(v.get_ref<const std::string&>(), f.path, f.nullable);
    if (!all_strings(v))
        return std::nullopt;
    for (const json& item : v) {
        if (auto refusal = path_rule_refusal(item.get_ref<const std::string&>(), f.path, false))
            return refusal;
    }
    return std::nullopt;
}

// The JSON reader's "invalid type: ..., expected ..." for a value inside a record.
std::string type_mismatch(const json& v, std::string_view expected) {
    const auto shown = kesra::json::from_nlohmann(v);
    return shown.ok() ? kesra::json::type_mismatch(*shown, expected) : "invalid type, expected " + std::string(expected);
}

// The word a words field was given: a string, or the key of the one-key object form.
const std::string* given_word(const Field& f, const json& v) {
    // Points into v, so it must be used before v is changed or wiped. For a field with
    // word_object, {"skip": null} gives skip; two keys or a value other than null give nothing.
    if (v.is_string())
        return &v.get_ref<const std::string&>();
    if (f.word_object && v.is_object() && v.size() == 1 && v.begin().value().is_null())
        return &v.begin().key();
    return nullptr;
}

// Why a record's field does not take the value, in the JSON reader's words.
std::string record_field_refusal(const Field& f, const json& v) {
    switch (f.kind) {
    case FieldKind::text:
        return type_mismatch(v, "a string");
    case FieldKind::secret:
        // A string the secret reader refused came plain from a view.
        return v.is_string() ? "expected a sealed string" : type_mismatch(v, "a string");
    case FieldKind::whole:
        return type_mismatch(v, "u64");
    case FieldKind::boolean:
        return type_mismatch(v, "a boolean");
    case FieldKind::words: {
        std::string names;
        for (const auto w : f.words)
            names += (names.empty() ? "" : ", ") + std::string(w);
        if (const std::string* word = given_word(f, v))
            return "unknown variant " + kesra::json::quote(*word) + ", expected one of " + names;
        return type_mismatch(v, "one of " + names);
    }
    default:
        return type_mismatch(v, expected_text(f));
    }
}

std::optional<std::string> read_record_field(const Field& f, json& v, void* record) {
    if (v.is_null()) {
        if (f.nullable)
            return std::nullopt;
        return "missing field `" + std::string(f.key) + "`";
    }
    // A field with read_text brings its own refusal text, and for it neither the path rule nor
    // f.read applies.
    if (f.read_text)
        return f.read_text(v, record);
    if (f.path != PathRule::none && v.is_string()) {
        if (auto refusal = path_rule_refusal(v.get_ref<const std::string&>(), f.path, true))
            return "expected " + *refusal;
    }
    if (!f.read(f, v, record))
        return record_field_refusal(f, v);
    return std::nullopt;
}

// The value of the field in an object (its key) or an array (its place); none when absent.
json* record_slot(json& value, const Field& f, std::size_t index) {
    // An object is read by key and an array by position, so the order of a record's fields is part
    // of what the page may send, and moving one changes the meaning of array input.
    if (value.is_object()) {
        const auto it = value.find(f.key);
        return it == value.end() ? nullptr : &*it;
    }
    return index < value.size() ? &value[index] : nullptr;
}

std::optional<std::string> read_record_fields(std::string_view name, std::span<const Field> fields, json& value,
                                              void* record) {
    // The secrets leave the value before anything else reads it.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].kind != FieldKind::secret || !(value.is_object() || value.is_array()))
            continue;
        if (json* v = record_slot(value, fields[i], i)) {
            if (auto refusal = read_record_field(fields[i], *v, record))
                return refusal;
        }
    }
    const std::string struct_name = "struct " + std::string(name);
    if (value.is_array()) {
        // An array must have exactly one element per field, with null standing for an optional one
        // left out: two elements for three fields are refused with "invalid length 2" and the
        // expected 3.
        const std::size_t n = value.size();
        if (n < fields.size())
            return "invalid length " + std::to_string(n) + ", expected " + struct_name + " with " +
                   std::to_string(fields.size()) + " elements";
        if (n > fields.size())
            return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
    } else if (!value.is_object()) {
        return type_mismatch(value, struct_name);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Its slot was read in the first loop; reading it again would meet what was left after the
        // wipe.
        if (fields[i].kind == FieldKind::secret)
            continue;
        json* v = record_slot(value, fields[i], i);
        if (!v) {
            if (!fields[i].nullable)
                return "missing field `" + std::string(fields[i].key) + "`";
            continue;
        }
        if (auto refusal = read_record_field(fields[i], *v, record))
            return refusal;
    }
    return std::nullopt;
}

void send_core_error(shell::Reply& reply, CoreError error) {
    reply.reject(error_dto_to_value(error_dto_from_core(std::move(error))));
}

// Runs the handler over the record and answers; whatever escapes the handler is INTERNAL.
void run_row(AppState& state, const Command& row, const std::shared_ptr<void>& record, shell::InvokeCall& call) {
    try {
        CommandContext context(state, call.label);
        Result<Answer> answer = row.handler(context, record.get());
        if (!answer.ok()) {
            // Shown the error before the next line moves it away.
            app_note_ledger_error(state, answer.error());
            return send_core_error(call.reply, std::move(answer).error());
        }
        std::move(answer).value().send(call.reply);
    } catch (const std::exception& e) {
        // A failed task is told by its own text, without the prefix of the core's errors.
        call.reply.reject(error_dto_to_value(ErrorDto{.code = "INTERNAL", .message = e.what()}));
    } catch (...) {
        call.reply.reject(
            error_dto_to_value(ErrorDto{.code = "INTERNAL", .message = "the command stopped unexpectedly"}));
    }
    ledger_pages_forget_soon(state);
}

} // namespace

const FieldKindForm& field_kind_form(FieldKind kind) {
    return kKindForms[static_cast<std::size_t>(kind)];
}

Result<SecretString> secret_json_text(const SecretString& secret, std::string_view before, std::string_view after) {
    // Builds the JSON string by hand, straight into a SecretString, so that the secret passes
    // through no ordinary string here. before and after are copied unescaped and must be JSON text
    // already.
    const std::string_view s = secret.view();
    static constexpr char kHex[] = "0123456789abcdef";
    SecretString text;
    // Room for the worst case at once, so that no growth leaves a part behind.
    text.reserve(before.size() + s.size() * 6 + 2 + after.size());
    text.append(before);
    text.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up belong to a longer sequence, which is copied unchanged. utf8_next
        // moves i past it, so start to i is the whole character and the ++i below must be skipped.
        if (c >= 0x80) {
            const std::size_t start = i;
            if (!utf8_next(s, i))
                return CoreError::internal("the secret is not UTF-8 text");
            text.append(s.data() + start, i - start);
            continue;
        }
        if (c == '"' || c == '\\') {
            text.push_back('\\');
            text.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            text.append(escaped, sizeof escaped);
        } else {
            text.push_back(static_cast<char>(c));
        }
        ++i;
    }
    text.push_back('"');
    text.append(after);
    return text;
}

SecretString Answer::wiping_buffer() {
    return std::exchange(t_kept_answer, SecretString());
}

// The && makes the caller give the Answer up: what it holds is moved into the reply or emptied, so
// it can be sent once.
void Answer::send(shell::Reply& reply) && {
    switch (form_) {
    case Form::value:
        return reply.resolve(std::move(value_));
    case Form::text:
        return reply.resolve_text(std::move(text_));
    case Form::wiping_text:
        reply.resolve_text(secret_);
        // What it held goes now; only the storage stays.
        secret_.clear();
        // A kept buffer is replaced only by a larger one within the limit. With 4 KiB kept, one of
        // 64 KiB takes its place, while one of 300 KiB or of 2 KiB stays in this Answer and goes
        // when it does.
        if (secret_.capacity() <= kKeptAnswerBuffer && secret_.capacity() > t_kept_answer.capacity())
            t_kept_answer = std::move(secret_);
        return;
    case Form::secret_text:
        return reply.resolve_secret_text(std::move(secret_));
    case Form::error:
        return reply.reject(error_dto_to_value(std::move(error_)));
    case Form::shell_text:
        return reply.reject_text(std::move(text_));
    }
}

void wipe_json(json& v) { shell::json_wipe(v); }

std::optional<std::string> read_record(std::string_view name, std::span<const Field> fields, json& value,
                                       void* record) {
    auto refusal = read_record_fields(name, fields, value, record);
    wipe_json(value);
    return refusal;
}

json write_record(std::span<const Field> fields, const void* record) {
    json out = json::object();
    for (const Field& f : fields) {
        if (f.write)
            out[std::string(f.key)] = f.write(f, record);
    }
    return out;
}

json write_value(const Field&, bool v) { return v; }
json write_value(const Field&, std::uint64_t v) { return v; }
json write_value(const Field&, const std::string& v) { return v; }
json write_word(const Field& f, std::size_t index) {
    return index < f.words.size() ? json(std::string(f.words[index])) : json();
}

std::optional<Uuid> record_id_parse(std::string_view text) {
    // One wrapper at most comes off: urn:uuid: is 9 characters, and 38 with braces leaves 36
    // inside. A bare 32 digits may follow the urn prefix, but not stand in braces, since only
    // length 38 is unwrapped.
    if (text.starts_with("urn:uuid:"))
        text.remove_prefix(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() == 36)
        return Uuid::parse(text);
    if (text.size() != 32)
        return std::nullopt;
    // The 32 digits in the hyphenated form, which the parser checks.
    std::string hyphenated(text.substr(0, 8));
    // Groups of 8, 4, 4, 4 and 12: the first is already in place, positions 8, 12 and 16 add four
    // digits each, and 20 adds the last twelve, 36 characters in all with the hyphens.
    for (const std::size_t at : {std::size_t{8}, std::size_t{12}, std::size_t{16}, std::size_t{20}})
        hyphenated.append("-").append(text.substr(at, at == 20 ? 12 : 4));
    return Uuid::parse(hyphenated);
}

bool read_field(const Field&, json& v, std::string* out) {
    if (!v.is_string())
        return false;
    *out = std::move(v.get_ref<std::string&>());
    return true;
}

// Opens the sealed value under the call in t_reading. Outside parse_call_args there is none, and
// an empty seal and command name stand in.
bool read_field(const Field& f, json& v, SecretString* out) {
    static const shell::CallSeal kNoView;
    const shell::InvokeCall* call = t_reading;
    auto opened = shell::secret_field_open(call ? call->seal : kNoView, call ? call->command : "", f.key, v);
    // Wiped before the result is looked at, so a value that did not open leaves no copy either.
    wipe_json(v);
    if (!opened)
        return false;
    *out = std::move(*opened);
    return true;
}

namespace {

// A string as the id `parse` reads in it.
template <class Parse> bool read_id(const json& v, Uuid& out, Parse parse) {
    if (!v.is_string())
        return false;
    const auto id = parse(v.get_ref<const std::string&>());
    if (!id)
        return false;
    out = *id;
    return true;
}

} // namespace

bool read_field(const Field&, json& v, Uuid* out) {
    return read_id(v, *out, [](const std::string& text) { return Uuid::parse(text); });
}

bool read_field(const Field&, json& v, RecordId* out) {
    return read_id(v, out->id, [](const std::string& text) { return record_id_parse(text); });
}

bool read_field(const Field& f, json& v, std::vector<Uuid>* out) {
    if (!v.is_array())
        return false;
    // Emptied first, so defaults do not mix with the given ids. A bad item stops the loop with the
    // earlier ones already stored, so out is not to be used after false.
    out->clear();
    for (auto& item : v) {
        Uuid id;
        if (!read_field(f, item, &id))
            return false;
        out->push_back(id);
    }
    return true;
}

bool read_field(const Field&, json& v, std::uint64_t* out) {
    if (v.is_number_unsigned()) {
        *out = v.get<std::uint64_t>();
        return true;
    }
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        *out = static_cast<std::uint64_t>(v.get<std::int64_t>());
        return true;
    }
    return false;
}

bool read_field(const Field& f, json& v, std::uint32_t* out) {
    // Reads through the 64-bit overload and then bounds the result: 4294967295 passes, and
    // 4294967296 is refused instead of wrapping to 0.
    std::uint64_t whole = 0;
    if (!read_field(f, v, &whole) || whole > std::numeric_limits<std::uint32_t>::max())
        return false;
    *out = static_cast<std::uint32_t>(whole);
    return true;
}

bool read_field(const Field&, json& v, std::int64_t* out) {
    // Has to come first: is_number_integer is true for unsigned values too, and
    // 9223372036854775808, one past the maximum, would turn negative in the signed read.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        *out = static_cast<std::int64_t>(v.get<std::uint64_t>());
        return true;
    }
    if (!v.is_number_integer())
        return false;
    *out = v.get<std::int64_t>();
    return true;
}

bool read_field(const Field&, json& v, double* out) {
    if (!v.is_number())
        return false;
    *out = v.get<double>();
    return true;
}

bool read_field(const Field&, json& v, bool* out) {
    if (!v.is_boolean())
        return false;
    *out = v.get<bool>();
    return true;
}

namespace {

// A list of strings, each moved into an item.
template <class Item> bool read_strings(json& v, std::vector<Item>& out) {
    // The whole list is tested before anything moves, so a refused list leaves both v and out as
    // they were.
    if (!all_strings(v))
        return false;
    out.clear();
    for (auto& item : v)
        out.emplace_back(std::move(item.get_ref<std::string&>()));
    return true;
}

} // namespace

bool read_field(const Field&, json& v, std::vector<std::filesystem::path>* out) {
    return read_strings(v, *out);
}

bool read_field(const Field&, json& v, std::vector<std::string>* out) {
    return read_strings(v, *out);
}

bool read_field(const Field&, json& v, JsonObject* out) {
    if (!v.is_object())
        return false;
    out->value = std::move(v);
    return true;
}

bool read_field(const Field&, json& v, JsonArray* out) {
    if (!v.is_array())
        return false;
    out->value = std::move(v);
    return true;
}

bool read_field(const Field&, json& v, json* out) {
    *out = std::move(v);
    return true;
}

bool read_field(const Field&, json& v, ConflictChoice* out) {
    std::optional<ConflictChoice> choice;
    if (v.is_string())
        choice = conflict_choice_from_name(v.get_ref<const std::string&>());
    else if (v.is_object() && v.size() == 1 && v.begin().value().is_null())
        choice = conflict_choice_from_name(v.begin().key());
    if (!choice)
        return false;
    *out = *choice;
    return true;
}

// The result is the word's place in f.words: pdf in zip, pdf gives 1. Comparison is exact, and
// index stays untouched when nothing matches.
bool read_word(const Field& f, const json& v, std::size_t& index) {
    const std::string* word = nullptr;
    if (v.is_string())
        word = &v.get_ref<const std::string&>();
    else if (f.word_object && v.is_object() && v.size() == 1 && v.begin().value().is_null())
        word = &v.begin().key();
    if (!word)
        return false;
    for (std::size_t i = 0; i < f.words.size(); ++i) {
        if (f.words[i] == *word) {
            index = i;
            return true;
        }
    }
    return false;
}

std::optional<std::string> parse_args(std::string_view command, std::span<const Field> fields, json& args,
                                      void* record) {
    // Holds the first refusal, the one that is reported. The loop goes on after it just to wipe,
    // so no later field is read into the record.
    std::optional<std::string> refusal;
    for (const Field& f : fields) {
        const auto it = args.find(f.key);
        // Null is a value of its own only for a field that takes any value, and for a record's
        // reader, which names what it expected.
        const bool absent =
            it == args.end() || (it->is_null() && f.kind != FieldKind::any && f.kind != FieldKind::record);
        if (refusal) {
            // Refused already: the secrets that follow (a record may hold some) still leave no copy behind.
            if ((f.kind == FieldKind::secret || f.kind == FieldKind::record) && !absent)
                wipe_json(*it);
            continue;
        }
        // Written only for a refusal: every call of a page's list would pay for it.
        const auto where = [&] {
            return "invalid args `" + std::string(f.key) + "` for command `" + std::string(command) + "`: ";
        };
        if (absent) {
            if (!f.nullable)
                refusal = where() + "command " + std::string(command) + " missing required key " + std::string(f.key);
            continue;
        }
        // A field's own read_text comes before everything; otherwise the path rule is tried before
        // f.read, because reading may move the value out and leave the rule nothing to look at.
        if (f.read_text) {
            if (auto message = f.read_text(*it, record))
                refusal = where() + *message;
        } else if (auto path = path_value_refusal(f, *it)) {
            refusal = where() + "expected " + *path;
        } else if (!f.read(f, *it, record)) {
            refusal = where() + "expected " + (f.kind == FieldKind::secret && it->is_string() ? "a sealed string" : expected_text(f));
        }
    }
    return refusal;
}

std::optional<std::string> parse_call_args(shell::InvokeCall& call, std::span<const Field> fields, void* record) {
    // Clears t_reading on every way out, an exception included, since the call it points to may be
    // gone later. It resets to null and not to an earlier value, so readings must not nest.
    struct Reading {
        explicit Reading(const shell::InvokeCall& c) { t_reading = &c; }
        ~Reading() { t_reading = nullptr; }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
    } reading(call);
    return parse_args(call.command, fields, call.args, record);
}

json secret_field_paths() {
    json out = json::object();
    // Every command starts with a fresh path, and one without secrets gets no entry. A command x
    // whose only secret is a top-level pin gives {"x": [["pin"]]}.
    for (const Command& c : command_table()) {
        json path = json::array();
        json paths = json::array();
        secret_paths(c.fields, path, paths);
        if (!paths.empty())
            out[std::string(c.name)] = std::move(paths);
    }
    return out;
}

const Command* find_command(std::string_view name) {
    // A binary search, so the table must stay sorted by name in byte order, or a misplaced command
    // may not be found. lower_bound gives the first name not below the one sought, hence the test
    // for equality.
    const auto table = command_table();
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const Command& c, std::string_view n) { return c.name < n; });
    return it != table.end() && it->name == name ? &*it : nullptr;
}

bool invoke_dispatch(AppState& state, shell::InvokeCall& call) {
    const Command* row = find_command(call.command);
    if (!row)
        return false;
    // Made before the reading because the readers write through its pointer; a row with fields
    // therefore needs make_record. The shared pointer keeps the record alive for a task.
    std::shared_ptr<void> record = row->make_record ? row->make_record() : nullptr;
    // Done here for task rows too: t_reading belongs to this thread, and the call is still in
    // place before it is moved.
    auto refusal = parse_call_args(call, row->fields, record.get());
    // The record holds what the fields took; the rest of the page's value goes wiped.
    wipe_json(call.args);
    if (refusal) {
        call.reply.reject_text(std::move(*refusal));
        return true;
    }
    if (row->runs == Runs::main_thread) {
        run_row(state, *row, record, call);
        return true;
    }
    // call is spent after the move; the shared one carries label and reply to the task. state is
    // captured by reference, so it has to outlive the pool's tasks.
    auto moved = std::make_shared<shell::InvokeCall>(std::move(call));
    if (!shell::task_pool().submit([&state, row, record, moved] { run_row(state, *row, record, *moved); }))
        send_core_error(moved->reply, CoreError::internal("the task could not start"));
    return true;
}

} // namespace kesra::app
