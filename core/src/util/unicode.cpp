/*
 * Normalizes and lower-cases whole texts by way of ICU's UTF-16 strings, with failures handed back
 * as CoreError. Both functions convert through to_unicode, which refuses a text whose length does
 * not fit ICU's 32-bit sizes.
 */
#include "util/unicode.hpp"

#include <climits>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace kesra::util {
namespace {

Result<icu::UnicodeString> to_unicode(std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
        return CoreError::invalid_argument("name too long");
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

} // namespace

Result<std::string> unicode_nfc(std::string_view utf8) {
    UErrorCode ec = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(ec);
    if (U_FAILURE(ec))
        return CoreError::internal(std::string("Unicode normalization unavailable: ") + u_errorName(ec));
    KESRA_TRY_ASSIGN(text, to_unicode(utf8));
    // The quick check may also answer "maybe"; that goes on to the full normalization.
    if (nfc->quickCheck(text, ec) == UNORM_YES && U_SUCCESS(ec))
        return std::string(utf8);
    // ICU calls do nothing when handed a code that already holds a failure, so one from the quick
    // check must be cleared first.
    ec = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(text, ec);
    if (U_FAILURE(ec))
        return CoreError::internal(std::string("Unicode normalization failed: ") + u_errorName(ec));
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

Result<std::string> unicode_lower(std::string_view utf8) {
    KESRA_TRY_ASSIGN(text, to_unicode(utf8));
    // The root locale keeps the result the same everywhere; under a Turkish one, "I" would become
    // a dotless i.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace kesra::util
