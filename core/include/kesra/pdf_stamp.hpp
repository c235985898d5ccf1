// The two marks that lead from a protected PDF back to its ledger record: the ID stamp (the record
// id as the first element of the trailer's /ID) and the fingerprint (SHA-256 over a fixed tag and
// the Encrypt dictionary's /U string). Both are read back from any PDF by pdf_trailer_id.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kesra/pdf_document.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The 8-byte tag in front of every PDF fingerprint. Fingerprints in the ledger depend on it: never
// change it.
inline constexpr std::string_view kPdfFingerprintTag = "KRPDFFP1";

// Sets the trailer's /ID to a new array of two strings. The first is the stamp when given; else
// the input's first /ID element when that is a non-empty string; else 16 random bytes. The second
// is always 16 random bytes. A failing random source is INTERNAL "random source: {}".
Status pdf_set_id(LoadedPdf& document, const std::optional<std::array<std::uint8_t, 16>>& stamp);

// 64 lower-case hexadecimal digits: SHA-256 of the tag and then the bytes.
Result<std::string> pdf_stamp_digest(std::span<const std::uint8_t> bytes);

struct PdfTrailerId {
    std::optional<std::array<std::uint8_t, 16>> id; // the first /ID element when exactly 16 bytes
    std::optional<std::string> fingerprint;
};

// Reads both marks of a file, parsed without a password under the usual size limit. Fails only
// with the errors of pdf_inspect_header; odd or missing entries give absent values.
Result<PdfTrailerId> pdf_trailer_id(const std::filesystem::path& path);

} // namespace kesra
