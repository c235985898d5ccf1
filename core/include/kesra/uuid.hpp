// Record and job ids: random (version 4) UUIDs, written as lower-case hyphenated text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/result.hpp"

namespace kesra {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Result<Uuid> new_v4();
    // Accepts the 36-character hyphenated form in either letter case; nullopt otherwise.
    static std::optional<Uuid> parse(std::string_view text);
    std::string to_string() const; // "0f8fad5b-d9cb-469f-a165-70867728950e"

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;
};

} // namespace kesra
