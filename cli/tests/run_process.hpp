// Runs a program with arguments and standard input; collects its output and exit status.
#pragma once

#include <string>
#include <vector>

namespace kesra::test {

struct ProcessResult {
    int exit_status = -1; // -1 when it died by a signal
    std::string out;
    std::string err;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = {}, const std::vector<std::string>& extra_env = {});

} // namespace kesra::test
