// The file-type signature detector: our catalogue of formats with their names, media types,
// extensions, kinds and content signatures, and the detection that picks one format for a file's
// first bytes, with the budgeted reader every road of identification reads through and the record
// made from a detector format. It knows nothing of archives' insides or of text kinds;
// identification builds on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kesra/identification.hpp"
#include "kesra/result.hpp"

namespace kesra {

// A reader over an open file that delivers at most `budget` bytes in all. A read asked for when
// the budget is spent delivers nothing and marks the reader exhausted. Seeks cost nothing.
class CappedReader {
public:
    CappedReader(int fd, std::uint64_t budget) : fd_(fd), left_(budget) {}

    // Up to `n` bytes from the current position into `out`; 0 at the end of the file or budget.
    Result<std::size_t> read(char* out, std::size_t n);
    // Reads until `n` bytes, the end of the file or the end of the budget.
    Result<std::string> read_up_to(std::size_t n);
    void seek(std::uint64_t offset) { pos_ = offset; }
    std::uint64_t position() const { return pos_; }
    bool exhausted() const { return exhausted_; }

private:
    int fd_;
    std::uint64_t left_;
    std::uint64_t pos_ = 0;
    bool exhausted_ = false;
};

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

// A fresh record for one detector format: its id, names, media type, usual extension and kind,
// the given confidence, and nothing else.
Identification ident_from_format(const SignatureFormat& format, Confidence confidence);

// Whether a signature text is well formed (the table's test checks every row).
bool signature_is_valid(std::string_view signature);

} // namespace kesra
