/*
 * Brings names to NFC and to a lower-cased key without reporting errors: a text that cannot be
 * handled comes back as it is. to_nfc asks is_nfc first, and fold_key lower-cases what to_nfc
 * gives.
 */
#include "util/unicode_text.hpp"

#include <cstdint>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "kesra/utf8.hpp"

namespace kesra::util {
namespace {

const icu::Normalizer2* nfc_instance() {
    UErrorCode ec = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(ec);
    return U_SUCCESS(ec) ? n : nullptr;
}

bool usable(std::string_view s) {
    return s.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) && utf8_valid(s);
}

icu::StringPiece piece(std::string_view s) {
    return {s.data(), static_cast<std::int32_t>(s.size())};
}

} // namespace

bool is_nfc(std::string_view utf8) {
    const icu::Normalizer2* n = nfc_instance();
    // True here means "leave it alone", also when nothing can be judged. to_nfc relies on this: a
    // false proves that the ICU instance exists and that the text is valid and fits a 32-bit
    // length.
    if (!n || !usable(utf8))
        return true;
    UErrorCode ec = U_ZERO_ERROR;
    const bool yes = n->isNormalizedUTF8(piece(utf8), ec);
    return U_FAILURE(ec) || yes;
}

std::string to_nfc(std::string_view utf8) {
    if (is_nfc(utf8))
        return std::string(utf8);
    UErrorCode ec = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    nfc_instance()->normalizeUTF8(0, piece(utf8), sink, nullptr, ec);
    return U_SUCCESS(ec) ? out : std::string(utf8);
}

std::string fold_key(std::string_view utf8) {
    // fromUTF8 would turn bad bytes into U+FFFD, and different invalid names could then share one
    // key.
    if (!usable(utf8))
        return std::string(utf8);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(piece(to_nfc(utf8)));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace kesra::util
