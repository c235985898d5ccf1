// The program's version: the package version and the build number.
#pragma once

#include <string>
#include <string_view>

namespace kesra {

inline constexpr std::string_view kPackageVersion = KESRA_VERSION; // "0.1.0"
inline constexpr unsigned kBuildNumber = KESRA_BUILD_NUMBER;

// "0.1.0 (build 4)"
inline std::string version_text() {
    return std::string(kPackageVersion) + " (build " + std::to_string(kBuildNumber) + ")";
}

} // namespace kesra
