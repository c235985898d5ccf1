#include "commands/frontend_api.hpp"

#include <array>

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

} // namespace

std::string frontend_type(const Field& field) {
    switch (field.kind) {
    case FieldKind::text:
    case FieldKind::secret:
    case FieldKind::uuid:
    case FieldKind::record_id:
        return "string";
    case FieldKind::uuids:
    case FieldKind::paths:
    case FieldKind::texts:
        return "string[]";
    case FieldKind::whole:
    case FieldKind::whole32:
    case FieldKind::signed_whole:
    case FieldKind::number:
        return "number";
    case FieldKind::boolean:
        return "boolean";
    case FieldKind::object:
        return "Record<string, unknown>";
    case FieldKind::array:
        return "unknown[]";
    case FieldKind::any:
        return "unknown";
    case FieldKind::choice:
        return word_union(kChoiceWords, true);
    case FieldKind::words:
        return word_union(field.words, field.word_object);
    }
    return "unknown";
}

std::string frontend_api_text() {
    std::string out = "// Generated from the desktop program's command table; do not edit.\n"
                      "export interface CommandArgs {\n";
    for (const Command& c : command_table())
        out += "  " + std::string(c.name) + ": " + record_type(c.fields) + ";\n";
    out += "}\n"
           "export type CommandName = keyof CommandArgs;\n"
           "export const COMMAND_NAMES: readonly CommandName[] = [\n";
    for (const Command& c : command_table())
        out += "  " + quoted(c.name) + ",\n";
    out += "];\n";
    return out;
}

} // namespace kesra::app
