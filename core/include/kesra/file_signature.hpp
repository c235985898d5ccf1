// The file-type signature detector: our catalogue of formats with their names, media types,
// extensions, kinds and content signatures, and the detection that picks one format for a file's
// first bytes. It knows nothing of archives' insides or of text kinds; identification builds on it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "kesra/identification.hpp"
#include "kesra/result.hpp"

namespace kesra {

// One format of the catalogue. Rows are static; holders keep references.
struct SignatureFormat {
    std::string_view id;         // "portable_network_graphics"
    std::string_view name;       // "Portable Network Graphics"
    std::string_view short_name; // "PNG"; empty when the format has none
    std::string_view mime;       // "image/png"
    std::string_view extensions; // space-separated, the usual one first: "jpg jpeg jpe"
    FileKind kind;
    std::string_view signature; // in the notation of signature_table.cpp; empty: never detected by content

    // The first of `extensions`, or empty.
    std::string_view extension() const;
};

// The detector looks at no more than this many bytes for signatures (the deepest ISO 9660 mark)...
inline constexpr std::size_t kSignatureWindow = 36'870;
// ...and at no more than this many for its plain-text verdict.
inline constexpr std::size_t kTextVerdictWindow = 65'536;

// Every format, sorted by id.
std::span<const SignatureFormat> signature_formats();

// The row of an id, or nullptr.
const SignatureFormat* signature_format(std::string_view id);

// The three generic answers.
const SignatureFormat& empty_format();
const SignatureFormat& plain_text_format();
const SignatureFormat& binary_data_format();

// The format of these first bytes of a file: the row whose signature holds with the most bytes
// behind it; with none, "empty" for no bytes, "plain_text" when the head reads as text, else
// "arbitrary_binary_data".
const SignatureFormat& detect_signature(std::string_view head);

// The same over a reader from its current position; it reads at most kTextVerdictWindow bytes.
// A read error is returned as it came.
Result<const SignatureFormat*> detect_signature(CappedReader& reader);

// Whether a signature text is well formed (the table's test checks every row).
bool signature_is_valid(std::string_view signature);

} // namespace kesra
