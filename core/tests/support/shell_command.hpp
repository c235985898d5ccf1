// Shell command lines of the tests (fixture makers and peer tools), run quietly.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kesra::test {

// The command's status, its input empty and its output dropped.
inline int sh(const std::string& cmd) {
    return std::system(("(" + cmd + ") </dev/null >/dev/null 2>&1").c_str());
}

// A path as one single-quoted shell word (the tests' paths hold no quote).
inline std::string q(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

} // namespace kesra::test
