/*
 * Decodes and encodes UTF-8 one code point at a time. utf8_next is the strict step under
 * utf8_valid: it moves past a whole good sequence, or by one byte when there is none, so a loop
 * over a text always comes to its end.
 */
#include "kesra/utf8.hpp"

namespace kesra {

// The caller must keep i below s.size(), as the first byte is read unchecked.
std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i) noexcept {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (b < 0x80) {
        ++i;
        return b;
    }
    if ((b & 0xE0) == 0xC0)
        len = 2;
    else if ((b & 0xF0) == 0xE0)
        len = 3;
    else if ((b & 0xF8) == 0xF0)
        len = 4;
    // Length 0 means a stray continuation byte or a lead byte from 0xF8 on; the other test catches
    // a sequence cut off by the end.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return std::nullopt;
    }
    // Keeps the lead byte's payload bits. For E2 82 AC the mask is 0x0F, so cp goes from 0x2 to
    // 0x82 to 0x20AC.
    char32_t cp = b & (0xFFu >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (c & 0x3Fu);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 AF, which decodes to 0x2F but needs at least 0x80 for two
    // bytes, and surrogates.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

bool utf8_valid(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size())
        if (!utf8_next(s, i))
            return false;
    return true;
}

// Returns how many bytes of out were written, with no terminator; cp must not be above 0x10FFFF,
// which is not checked here.
std::size_t utf8_encode(char32_t cp, char (&out)[4]) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    utf8_each(s, [&](std::optional<char32_t> c, std::string_view bytes) {
        if (c)
            out.append(bytes);
        else
            out += "\xEF\xBF\xBD";
    });
    return out;
}

} // namespace kesra
