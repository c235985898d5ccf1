/*
 * Trims by decoding code points forward from the start, never backward from the end. The result is
 * a view into the caller's bytes and must not outlive them.
 */
#include "util/text_trim.hpp"

#include "kesra/utf8.hpp"

namespace kesra::detail {

bool is_white_space(char32_t cp) noexcept {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        const auto cp = utf8_next(s, next);
        if (!cp || !is_white_space(*cp))
            break;
        begin = next;
    }
    // Walk forward once more, remembering where the last non-space code point ends.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < s.size()) {
        const auto cp = utf8_next(s, i);
        if (!cp || !is_white_space(*cp))
            end = i;
    }
    // For " a b " begin is 1 and end goes to 2, then 4, giving "a b". A text of white space alone
    // leaves end at begin, so the view is empty.
    return s.substr(begin, end - begin);
}

} // namespace kesra::detail
