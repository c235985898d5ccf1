// An enumeration's wire names in a table kept in value order: the name of a value, and the value of
// a name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kesra::detail {

// A value past the table (only possible through a cast) reads as `past_end`.
template <class E>
std::string_view enum_name(std::span<const std::string_view> names, E value, std::string_view past_end) {
    const auto i = static_cast<std::size_t>(value);
    return i < names.size() ? names[i] : past_end;
}

// A value past the table reads as its last name.
template <class E> std::string_view enum_name(std::span<const std::string_view> names, E value) {
    return enum_name(names, value, names.back());
}

template <class E> std::optional<E> enum_from_name(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<E>(i);
    return std::nullopt;
}

} // namespace kesra::detail
