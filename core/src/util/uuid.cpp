/*
 * Makes random version 4 UUIDs and converts between their 16 bytes and the 36-character hyphenated
 * text.
 */
#include "kesra/uuid.hpp"

#include "kesra/crypto.hpp"
#include "kesra/hex.hpp"

namespace kesra {
namespace {

constexpr bool is_hyphen_at(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

Result<Uuid> Uuid::new_v4() {
    Uuid u;
    KESRA_TRY(crypto::random_bytes(u.bytes));
    // Version 4 goes into the high half of byte 6 (0xA7 becomes 0x47) and the variant into the top
    // two bits of byte 8 (0xFF becomes 0xBF).
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Uuid u;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_hyphen_at(i)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int v = hex_value(text[i]);
        if (v < 0)
            return std::nullopt;
        auto& b = u.bytes[nibble / 2];
        // The high digit comes first and sets the whole byte, then the low one is added: "4f"
        // gives 0x40, then 0x4F. The 32 digits fill the 16 bytes exactly.
        b = static_cast<std::uint8_t>(nibble % 2 ? (b | v) : (v << 4));
        ++nibble;
    }
    return u;
}

std::string Uuid::to_string() const {
    const std::string hex = crypto::hex_lower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

} // namespace kesra
