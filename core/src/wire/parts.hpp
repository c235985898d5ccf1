// The small pieces every form is made of.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace kesra::wire {

template <class T> nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// An array of the texts in list order.
template <class Range> nlohmann::ordered_json texts(const Range& items) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items)
        out.push_back(item);
    return out;
}

} // namespace kesra::wire
