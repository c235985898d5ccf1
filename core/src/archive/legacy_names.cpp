/*
 * Judges whether archive names that are not UTF-8 are Japanese, and decodes them through ICU. The
 * judgement covers the whole set: names in valid UTF-8 are passed over, and a single other name
 * that fails strict decoding or holds no kana or kanji turns the answer to false.
 */
#include "archive/legacy_names.hpp"

#include <cstdint>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "kesra/utf8.hpp"

namespace kesra::archive {
namespace {

// Halfwidth katakana count too, so the single raw byte 0xB1, decoded to U+FF71, is enough.
bool has_kana_or_kanji(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = utf8_next(utf8, i);
        if (c && ((*c >= 0x3040 && *c <= 0x30FF) || (*c >= 0x3400 && *c <= 0x4DBF) || (*c >= 0x4E00 && *c <= 0x9FFF) ||
                  (*c >= 0xFF61 && *c <= 0xFF9F)))
            return true;
    }
    return false;
}

} // namespace

// ICU maps the bytes 0xA0 and 0xFD to 0xFF to private code points where WHATWG sees an error.
std::optional<std::string> decode_shift_jis(std::string_view raw) {
    UErrorCode ec = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-31j", &ec);
    if (U_FAILURE(ec))
        return std::nullopt;
    // Without the stop callback ICU would put substitute characters for bad bytes and report
    // success, and names in other encodings could pass as Japanese.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &ec);
    // A byte yields at most one UTF-16 unit here, and the extra one leaves room for the
    // terminator.
    std::u16string out(raw.size() + 1, u'\0');
    const std::int32_t n = U_SUCCESS(ec) ? ucnv_toUChars(conv, out.data(), static_cast<std::int32_t>(out.size()),
                                                         raw.data(), static_cast<std::int32_t>(raw.size()), &ec)
                                         : 0;
    ucnv_close(conv);
    if (U_FAILURE(ec))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    for (const char16_t c : out)
        if (c >= 0xF8F0 && c <= 0xF8F3)
            return std::nullopt;
    std::string utf8;
    icu::UnicodeString(out.data(), n).toUTF8String(utf8);
    return utf8;
}

bool names_look_japanese(std::span<const std::string_view> raw_names) {
    bool any = false;
    for (const std::string_view name : raw_names) {
        if (utf8_valid(name))
            continue;
        any = true;
        const auto decoded = decode_shift_jis(name);
        if (!decoded || !has_kana_or_kanji(*decoded))
            return false;
    }
    // Stays false for an empty list or one wholly in UTF-8.
    return any;
}

} // namespace kesra::archive
