#include "commands/frontend_api.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "commands/wire_types.hpp"

namespace kesra::app {
namespace {

constexpr std::array<std::string_view, 3> kChoiceWords{"overwrite", "keep_both", "skip"};

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// The words as string literals, and each as the one-key object form when it is allowed.
std::string word_union(std::span<const std::string_view> words, bool object_form) {
    std::string out;
    for (const auto w : words)
        out += (out.empty() ? "" : " | ") + quoted(w);
    if (object_form) {
        for (const auto w : words)
            out += " | { " + std::string(w) + ": null }";
    }
    return out;
}

// One field as the run-time table writes it.
std::string field_spec(const Field& f) {
    std::string out = "{ key: " + quoted(f.key) + ", kind: " + quoted(field_kind_form(f.kind).name) +
                      ", nullable: " + (f.nullable ? "true" : "false");
    if (f.kind == FieldKind::words) {
        std::string words;
        for (const auto w : f.words)
            words += (words.empty() ? "" : ", ") + quoted(w);
        out += ", words: [" + words + "]";
        if (f.word_object)
            out += ", wordObject: true";
    }
    return out + " }";
}

std::string record_type(std::span<const Field> fields) {
    if (fields.empty())
        return "Record<string, never>";
    std::string out = "{ ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (i > 0)
            out += "; ";
        out += std::string(f.key) + (f.nullable ? "?: " : ": ") + frontend_type(f) + (f.nullable ? " | null" : "");
    }
    return out + " }";
}

// The records an answer or event type holds, each once, in the order first met.
void collect_wire(const wire::Type& type, std::vector<const wire::Record*>& out) {
    const auto add = [&](const wire::Record* r) {
        if (std::find(out.begin(), out.end(), r) != out.end())
            return;
        out.push_back(r);
        if (r->base)
            collect_wire(wire::record(*r->base), out);
        for (const wire::Member& m : r->members())
            collect_wire(m.type, out);
    };
    if (type.record)
        add(type.record);
    for (const wire::Record* r : type.variants)
        add(r);
}

std::string wire_type(const wire::Type& type) {
    std::string out;
    switch (type.form) {
    case wire::Form::null:
        return "null";
    case wire::Form::leaf:
        out = frontend_type(Field{.key = {}, .kind = type.kind, .nullable = false, .words = type.words});
        break;
    case wire::Form::record:
        out = std::string(type.record->name);
        break;
    case wire::Form::list: {
        const std::string item =
            type.record ? std::string(type.record->name)
                        : wire_type(wire::Type{.form = wire::Form::leaf, .kind = type.kind, .words = type.words});
        out = (item.find(' ') != std::string::npos ? "(" + item + ")" : item) + "[]";
        break;
    }
    case wire::Form::one_of:
        for (const wire::Record* r : type.variants)
            out += (out.empty() ? "" : " | ") + std::string(r->name);
        break;
    }
    return type.nullable ? out + " | null" : out;
}

std::string wire_table(std::string_view interface_name, std::span<const wire::Named> table) {
    std::string out = "export interface " + std::string(interface_name) + " {\n";
    for (const wire::Named& n : table)
        out += "  " + quoted(n.name) + ": " + wire_type(n.type) + ";\n";
    return out + "}\n";
}

} // namespace

std::string frontend_type(const Field& field) {
    switch (field.kind) {
    case FieldKind::record:
        return std::string(field.record_name);
    case FieldKind::choice:
        return word_union(kChoiceWords, true);
    case FieldKind::words:
        return word_union(field.words, field.word_object);
    default:
        return std::string(field_kind_form(field.kind).page_type);
    }
}

// The records the commands' fields hold, each once, in the order first met; a record's own
// records come before it.
void collect_records(std::span<const Field> fields, std::vector<const Field*>& out) {
    for (const Field& f : fields) {
        if (f.kind != FieldKind::record || !f.record_fields)
            continue;
        collect_records(f.record_fields(), out);
        if (std::none_of(out.begin(), out.end(), [&](const Field* seen) { return seen->record_name == f.record_name; }))
            out.push_back(&f);
    }
}

std::string frontend_api_text() {
    std::vector<const Field*> records;
    for (const Command& c : command_table())
        collect_records(c.fields, records);
    std::string out = "// Generated from the desktop program's command table; do not edit.\n";
    // The page writes the object form of a record; the door also reads an array in field order.
    for (const Field* r : records) {
        out += "export interface " + std::string(r->record_name) + " {\n";
        for (const Field& f : r->record_fields())
            out += "  " + std::string(f.key) + (f.nullable ? "?: " : ": ") + frontend_type(f) +
                   (f.nullable ? " | null" : "") + ";\n";
        out += "}\n";
    }
    out += "export interface CommandArgs {\n";
    for (const Command& c : command_table())
        out += "  " + std::string(c.name) + ": " + record_type(c.fields) + ";\n";
    out += "}\n"
           "export type CommandName = keyof CommandArgs;\n"
           "export const COMMAND_NAMES: readonly CommandName[] = [\n";
    for (const Command& c : command_table())
        out += "  " + quoted(c.name) + ",\n";
    out += "];\n"
           "export type FieldKind =\n"
           "  | \"text\" | \"secret\" | \"uuid\" | \"record_id\" | \"uuids\" | \"whole\" | \"whole32\" | \"signed_whole\"\n"
           "  | \"number\" | \"boolean\" | \"paths\" | \"texts\" | \"object\" | \"array\" | \"any\" | \"choice\" | "
           "\"words\" | \"record\";\n"
           "export interface FieldSpec {\n"
           "  readonly key: string;\n"
           "  readonly kind: FieldKind;\n"
           "  readonly nullable: boolean;\n"
           "  readonly words?: readonly string[];\n"
           "  readonly wordObject?: boolean;\n"
           "}\n"
           "// Each command's fields in the order the door reads them.\n"
           "export const COMMAND_FIELDS: { readonly [K in CommandName]: readonly FieldSpec[] } = {\n";
    for (const Command& c : command_table()) {
        out += "  " + std::string(c.name) + ": [";
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            out += (i == 0 ? "" : ", ") + field_spec(c.fields[i]);
        out += "],\n";
    }
    out += "};\n";
    out += wire_api_text();
    return out;
}

std::string wire_api_text() {
    std::vector<const wire::Record*> records;
    for (const auto table : {wire::answer_table(), wire::event_table()})
        for (const wire::Named& n : table)
            collect_wire(n.type, records);
    std::string out = "// What the back end sends: each command's answer and each event's payload.\n";
    for (const wire::Record* r : records) {
        out += "export interface " + std::string(r->name) + (r->base ? " extends " + std::string(r->base->name) : "") +
               " {\n";
        for (const wire::Member& m : r->members().subspan(r->base ? r->base->count : 0))
            out += "  " + std::string(m.key) + (m.optional ? "?: " : ": ") + wire_type(m.type) + ";\n";
        out += "}\n";
    }
    out += wire_table("CommandAnswers", wire::answer_table());
    out += wire_table("EventPayloads", wire::event_table());
    out += "export type EventName = keyof EventPayloads;\n"
           "export const EVENT_NAMES: readonly EventName[] = [\n";
    for (const wire::Named& n : wire::event_table())
        out += "  " + quoted(n.name) + ",\n";
    return out + "];\n";
}

} // namespace kesra::app
