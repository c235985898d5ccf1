// The notation the generated container rule table writes its byte tests in, read at compile time:
// HH is one byte, 'text' a run of ASCII bytes, [HH:HH] a range and [&HH] a bit mask, separated by
// spaces. A malformed text or a wrong count does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "kesra/container_rules.hpp"
#include "kesra/hex.hpp"

namespace kesra::identify {

namespace detail {

constexpr std::uint8_t hex_digit(char c) {
    const int v = hex_value(c);
    if (v < 0)
        throw "not a hexadecimal digit";
    return static_cast<std::uint8_t>(v);
}

constexpr std::uint8_t hex_byte(std::string_view s, std::size_t at) {
    if (at + 2 > s.size())
        throw "a byte cut short";
    return static_cast<std::uint8_t>(hex_digit(s[at]) * 16 + hex_digit(s[at + 1]));
}

} // namespace detail

template <std::size_t N> consteval std::array<ByteTest, N> tests(std::string_view text) {
    std::array<ByteTest, N> out{};
    std::size_t n = 0;
    auto put = [&](ByteTest t) {
        if (n == N)
            throw "more tests than declared";
        out[n++] = t;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos)
                throw "an open quote";
            for (std::size_t j = i + 1; j < end; ++j)
                put({0, static_cast<std::uint8_t>(text[j]), static_cast<std::uint8_t>(text[j])});
            i = end + 1;
        } else if (c == '[' && i + 1 < text.size() && text[i + 1] == '&') {
            put({1, detail::hex_byte(text, i + 2), 0});
            if (i + 4 >= text.size() || text[i + 4] != ']')
                throw "a bad mask";
            i += 5;
        } else if (c == '[') {
            const std::uint8_t lo = detail::hex_byte(text, i + 1);
            if (i + 7 > text.size() || text[i + 3] != ':' || text[i + 6] != ']')
                throw "a bad range";
            put({0, lo, detail::hex_byte(text, i + 4)});
            i += 7;
        } else {
            const std::uint8_t b = detail::hex_byte(text, i);
            put({0, b, b});
            i += 2;
        }
    }
    if (n != N)
        throw "fewer tests than declared";
    return out;
}

} // namespace kesra::identify
