// The door's error answers as the page gets them, for tests that compare whole replies.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kesra::test {

// An INVALID_ARGUMENT answer with the detail after "invalid argument: ".
inline std::string invalid(std::string_view detail) {
    return nlohmann::json{{"code", "INVALID_ARGUMENT"}, {"message", "invalid argument: " + std::string(detail)}}.dump();
}

} // namespace kesra::test
