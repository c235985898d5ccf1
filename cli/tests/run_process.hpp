// Runs a program with arguments and standard input; collects its output and exit status. Also
// started in the background (to signal it mid-run), in another folder, or without some of its
// standard descriptors.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesra::test {

struct ProcessResult {
    int exit_status = -1; // -1 when it died by a signal
    int signal = 0;       // the signal it died by, else 0
    long max_rss_kib = 0; // its peak resident memory
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::string> extra_env;
    std::vector<int> closed;        // of 0, 1 and 2: the descriptors the program starts without
    std::filesystem::path cwd;      // empty: this process's folder
    std::filesystem::path out_file; // standard output goes there (opened for writing); empty: collected
    std::filesystem::path in_file;  // standard input comes from there (opened for reading); empty: a pipe
    bool out_unread = false;        // standard output is a pipe whose reading end is already closed
};

// A started program and this side's ends of its standard streams.
struct StartedProcess {
    int pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

StartedProcess start_process(const std::string& program, const std::vector<std::string>& args,
                             const ProcessOptions& options = {});
// Feeds `input`, collects both outputs until the program closes them and waits for it.
ProcessResult finish_process(StartedProcess started, const std::string& input = {});

// Waits at most `limit` for a started program that prints little (its output fits the pipes) to
// end, then collects its output; none, after killing it, when it was still running.
std::optional<ProcessResult> finish_within(StartedProcess started, std::chrono::milliseconds limit);

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = {}, const std::vector<std::string>& extra_env = {});

} // namespace kesra::test
