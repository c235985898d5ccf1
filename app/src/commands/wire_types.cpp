/*
 * Looks up the declared shape of an answer or event by name and checks a JSON value against it.
 * The check walks shape and value together: mismatch picks the rule for the form, and the record
 * and list rules call it again for what they hold. It stops at the first difference, and each
 * level puts its own place in front of the reason, as in "ReplayOutcome.failed: [0]
 * ReplayFailure.code is missing".
 */
#include "commands/wire_types.hpp"

#include "commands/answers.hpp"
#include "commands/events.hpp"

namespace kesra::app::wire {
namespace {

// Binary search, so the table must be sorted by name. lower_bound gives the first name not less
// than the key, which may be a different one, hence the second comparison. The pointer leads into
// the table itself.
const Type* find(std::span<const Named> table, std::string_view name) {
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const Named& n, std::string_view key) { return n.name < key; });
    return it != table.end() && it->name == name ? &it->type : nullptr;
}

std::optional<std::string> leaf_mismatch(const Type& type, const nlohmann::json& value) {
    // The string test must come first: get<std::string>() throws on a value of another type.
    const bool holds = type.kind == FieldKind::words
                           ? value.is_string() && std::find(type.words.begin(), type.words.end(),
                                                            value.get<std::string>()) != type.words.end()
                           : field_kind_form(type.kind).shaped(value);
    if (holds)
        return std::nullopt;
    // With the replace handler, invalid UTF-8 in the value is substituted; the default handler
    // would throw while the reason is being written.
    return "not a value of its kind: " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> record_mismatch(const Record& record, const nlohmann::json& value) {
    if (!value.is_object())
        return std::string(record.name) + " is not an object";
    for (const Member& m : record.members()) {
        const auto it = value.find(m.key);
        if (it == value.end()) {
            if (!m.optional)
                return std::string(record.name) + "." + std::string(m.key) + " is missing";
            continue;
        }
        if (auto why = mismatch(m.type, *it))
            return std::string(record.name) + "." + std::string(m.key) + ": " + *why;
    }
    // The second pass looks the other way, from value to declaration, so a key that was added to
    // the value but not declared is reported.
    for (const auto& item : value.items()) {
        const std::string& key = item.key();
        const auto members = record.members();
        if (std::none_of(members.begin(), members.end(), [&](const Member& m) { return m.key == key; }))
            return std::string(record.name) + " has no member " + key;
    }
    return std::nullopt;
}

} // namespace

std::span<const Named> answer_table() {
    return kAnswers;
}
std::span<const Named> event_table() {
    return kEvents;
}
const Type* answer_of(std::string_view command) {
    return find(kAnswers, command);
}
const Type* event_of(std::string_view event) {
    return find(kEvents, event);
}

std::optional<std::string> mismatch(const Type& type, const nlohmann::json& value) {
    // Null is settled before the form is looked at, so the rules below see real values only.
    if (value.is_null())
        return type.nullable || type.form == Form::null || (type.form == Form::leaf && type.kind == FieldKind::any)
                   ? std::nullopt
                   : std::optional<std::string>("null where a value is declared");
    switch (type.form) {
    case Form::null:
        return "a value where null is declared";
    case Form::leaf:
        return leaf_mismatch(type, value);
    case Form::record:
        return record_mismatch(*type.record, value);
    case Form::list: {
        if (!value.is_array())
            return std::string("not an array");
        // The item type is rebuilt without a nullable flag: in a list of whole numbers, [1, null]
        // gives "[1] null where a value is declared".
        const Type item = type.record ? record(*type.record) : Type{Form::leaf, type.kind, type.words};
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto why = mismatch(item, value[i]))
                return "[" + std::to_string(i) + "] " + *why;
        }
        return std::nullopt;
    }
    case Form::one_of: {
        std::string whys;
        // The first record that fits ends the search; if none does, the reasons of all of them are
        // joined.
        for (const Record* r : type.variants) {
            auto why = record_mismatch(*r, value);
            if (!why)
                return std::nullopt;
            whys += (whys.empty() ? "" : "; ") + *why;
        }
        return "none of the union: " + whys;
    }
    }
    return std::nullopt;
}

} // namespace kesra::app::wire
