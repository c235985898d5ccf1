// Lookup of an enumeration by its wire name in a table kept in value order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kesra::detail {

template <class E> std::optional<E> enum_from_name(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<E>(i);
    return std::nullopt;
}

} // namespace kesra::detail
