// Hexadecimal digits: the value of one, either case, and the lower-case digit of a value.
#pragma once

namespace kesra {

// 0 to 15, or -1 for a character that is not a hexadecimal digit.
constexpr int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// A text's character as the byte it is (clang's sign-conversion warning would stop the fuzz build).
constexpr int hex_value(char c) {
    return hex_value(static_cast<unsigned char>(c));
}

constexpr bool is_hex_digit(char c) {
    return hex_value(c) >= 0;
}

// "0123456789abcdef"[v], for v from 0 to 15.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

} // namespace kesra
