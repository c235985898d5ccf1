// UTF-8 checks for text that comes from outside (paths, environment, archive names).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kesra {

// Decodes the code point at s[i] and moves i past it. An invalid sequence (bad lead or
// continuation byte, overlong form, surrogate, past U+10FFFF, cut short) gives nullopt and
// moves i by one byte.
std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i) noexcept;

// Calls `f(c, bytes)` for each code point of `s` in order, as utf8_next reads them: `c` the code
// point (nullopt for an invalid byte), `bytes` the bytes it was read from.
template <class F> void utf8_each(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const std::optional<char32_t> c = utf8_next(s, i);
        f(c, s.substr(start, i - start));
    }
}

bool utf8_valid(std::string_view s) noexcept;

// The text with each invalid byte sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// The code point's UTF-8 bytes in `out`; their count.
std::size_t utf8_encode(char32_t cp, char (&out)[4]) noexcept;

// Appends them to a string of chars of any allocator (a wiping one too).
template <class Text> void utf8_append(Text& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, utf8_encode(cp, bytes));
}

} // namespace kesra
