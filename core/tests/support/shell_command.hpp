// Shell command lines of the tests (fixture makers and peer tools), run quietly or for their output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kesra::test {

// The command's status, its input empty and its output dropped.
inline int sh(const std::string& cmd) {
    return std::system(("(" + cmd + ") </dev/null >/dev/null 2>&1").c_str());
}

// The command's standard output, read to its end; empty when it cannot start.
inline std::string sh_output(const std::string& cmd) {
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// A path as one single-quoted shell word (the tests' paths hold no quote).
inline std::string q(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

} // namespace kesra::test
