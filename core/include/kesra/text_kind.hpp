// Text kinds: whether a file's first bytes are text and in which encoding, and whether that text
// is one of the recognised kinds (shortcuts, scripts, mail, markup, data files). Pure functions of
// the bytes; when their answers enter an identification is the classification's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kesra/identification.hpp"

namespace kesra {

enum class TextEncoding : std::uint8_t { ascii, utf8, utf8_bom, utf16le_bom, utf16be_bom, shift_jis };

// "ASCII", "UTF-8", "UTF-8 (BOM)", "UTF-16LE (BOM)", "UTF-16BE (BOM)", "Shift_JIS".
std::string_view text_encoding_name(TextEncoding encoding);

struct DecodedText {
    std::string text; // UTF-8; Shift_JIS characters are only placeholders (U+3000, U+FF61)
    TextEncoding encoding;
};

// The sample as text, or nullopt when it is not text. `complete` says the sample is the whole
// file, so that a character cut at its end is a fault.
std::optional<DecodedText> decode_text_sample(std::string_view bytes, bool complete);

struct TextKind {
    std::string_view id;         // "internet_shortcut"
    std::string_view name;       // "Internet Shortcut"
    std::string_view short_name; // "URL"
    std::string_view mime;
    std::string_view extension;
    FileKind kind;
};

// The seventeen kinds, in the order they are tested.
std::span<const TextKind> text_kinds();

// The kind of a decoded sample, or nullptr. `extension` is lower-case, without the dot.
const TextKind* detect_text_kind(std::string_view text, bool complete, std::optional<std::string_view> extension);

} // namespace kesra
