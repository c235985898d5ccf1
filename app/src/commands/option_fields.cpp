/*
 * Reads an options record from the page's JSON field by field, reporting the first problem as a
 * text. option_record_read drives it: the password leaves the JSON first, the rest is converted to
 * the core's JSON tree and the source wiped, then the form is checked and each given field goes to
 * the caller's callback. The small readers suit that callback, and they write their output only on
 * success, so null or an error leaves it as it was.
 */
#include "commands/option_fields.hpp"

#include "commands/door.hpp"

namespace kesra::app {

std::optional<std::string> option_read(const json::Value& v, std::optional<bool>& out) {
    if (v.is_null())
        return std::nullopt;
    const auto b = v.as_bool();
    if (!b)
        return json::type_mismatch(v, "a boolean");
    out = *b;
    return std::nullopt;
}

std::optional<std::string> option_read(const json::Value& v, std::optional<std::string>& out) {
    if (v.is_null())
        return std::nullopt;
    const std::string* s = v.as_string();
    if (!s)
        return json::type_mismatch(v, "a string");
    out = *s;
    return std::nullopt;
}

// Only a string meets the path rule; null and wrong types fall through to the plain text reader,
// which accepts null and words the mismatch.
std::optional<std::string> option_read_path(const json::Value& v, std::optional<std::string>& out, PathRule rule) {
    if (const std::string* s = v.as_string()) {
        if (auto refusal = page_path_refusal(*s, rule, true))
            return "expected " + *refusal;
    }
    return option_read(v, out);
}

std::optional<std::string> option_read(const json::Value& v, std::optional<std::uint64_t>& out) {
    if (v.is_null())
        return std::nullopt;
    const auto n = v.as_u64();
    if (!n)
        return json::type_mismatch(v, "u64");
    out = *n;
    return std::nullopt;
}

std::optional<std::string> option_read_word(const json::Value& v, std::span<const std::string_view> words,
                                            std::optional<std::size_t>& out) {
    if (v.is_null())
        return std::nullopt;
    const std::string* word = v.as_string();
    // Accepts the object form too: with the words store, fast, normal and max, both "fast" and
    // {"fast": null} give index 1.
    if (!word && v.is_object() && v.members().size() == 1 && v.members()[0].value.is_null())
        word = &v.members()[0].key;
    std::string names;
    for (const auto w : words)
        names += (names.empty() ? "" : ", ") + std::string(w);
    if (!word)
        return json::type_mismatch(v, "one of " + names);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == *word) {
            out = i;
            return std::nullopt;
        }
    }
    return "unknown variant " + json::quote(*word) + ", expected one of " + names;
}

std::optional<std::string> option_take_secret(nlohmann::json& value, std::string_view key, std::size_t index,
                                              std::optional<SecretString>& out) {
    // Stays null when the key is absent or the array too short; that counts as no password here,
    // and option_record_form refuses the short array later.
    nlohmann::json* slot = nullptr;
    if (value.is_object()) {
        if (const auto it = value.find(key); it != value.end())
            slot = &*it;
    } else if (value.is_array() && index < value.size()) {
        slot = &value[index];
    }
    if (!slot || slot->is_null())
        return std::nullopt;
    if (!slot->is_string()) {
        // The copy for the message is made before the wipe, which destroys the value it describes.
        const auto shown = json::from_nlohmann(*slot);
        wipe_json(*slot);
        return shown.ok() ? json::type_mismatch(*shown, "a string") : "invalid type, expected a string";
    }
    // A reference to the stored string itself, so the wipe hits its real buffer. The secret is
    // taken before the wipe, and the wipe comes before null replaces the string and frees that
    // buffer.
    auto& text = slot->get_ref<std::string&>();
    out.emplace(std::string_view(text));
    secure_wipe(text.data(), text.size());
    *slot = nullptr;
    return std::nullopt;
}

// An object passes with any keys. For 13 fields, an array of 12 is refused as too short and one of
// 14 as too long.
std::optional<std::string> option_record_form(const json::Value& v, std::string_view record, std::size_t count) {
    const std::string name = "struct " + std::string(record);
    if (v.is_object())
        return std::nullopt;
    if (!v.is_array())
        return json::type_mismatch(v, name);
    const std::size_t n = v.items().size();
    if (n < count)
        return "invalid length " + std::to_string(n) + ", expected " + name + " with " + std::to_string(count) +
               " elements";
    if (n > count)
        return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
    return std::nullopt;
}

std::optional<std::string> option_record_read(nlohmann::json& value, std::string_view record,
                                              std::span<const std::string_view> keys, std::size_t password_field,
                                              std::optional<SecretString>& password, const OptionFieldRead& read_one) {
    // Must run before the conversion below, or the tree would hold a plain copy of the password.
    // password_field must be a valid index into keys.
    if (auto error = option_take_secret(value, keys[password_field], password_field, password)) {
        wipe_json(value);
        return error;
    }
    auto tree = json::from_nlohmann(value);
    // The tree is separate from the source, so the source can be wiped before the conversion's
    // outcome is looked at, covering every later return.
    wipe_json(value);
    if (!tree.ok())
        return tree.error().text() ? *tree.error().text() : tree.error().message();
    // This check makes the array indexing in the loop valid: past it, an array has exactly one
    // element per key.
    if (auto error = option_record_form(*tree, record, keys.size()))
        return error;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == password_field)
            continue;
        // A repeated key keeps its last value, as everywhere the page's JSON is read.
        const json::Value* v = tree->is_array() ? &tree->items()[i] : tree->last(keys[i]);
        // Null here means an object lacks the key, so the field stays unset; an explicit null
        // still reaches read_one.
        if (v) {
            if (auto error = read_one(i, *v))
                return error;
        }
    }
    return std::nullopt;
}

std::size_t option_field_id(std::span<const std::string_view> keys, std::string_view key) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return i;
    }
    // The count is never a valid index, so callers can tell an unknown key by it.
    return keys.size();
}

} // namespace kesra::app
