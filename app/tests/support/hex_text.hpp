// Bytes as lower-case hex, for comparing argument bytes exactly across a process boundary.
#pragma once

#include <string>
#include <string_view>

namespace kesra::test {

inline std::string hex_text(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

} // namespace kesra::test
