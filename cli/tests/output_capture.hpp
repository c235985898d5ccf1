// Points the printers' standard output and error at temporary files for one test, and a
// --log target at a temporary file of its own.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "output/log_writer.hpp"
#include "output/output_sink.hpp"

namespace kesra::test {

inline std::string read_fd(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buf, sizeof buf, at);
        if (got <= 0)
            return text;
        text.append(buf, static_cast<std::size_t>(got));
        at += got;
    }
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class CapturedOutput {
public:
    CapturedOutput() : out_(std::tmpfile()), err_(std::tmpfile()) {
        previous_ = cli::set_output_fds({::fileno(out_), ::fileno(err_)});
    }
    ~CapturedOutput() {
        cli::set_output_fds(previous_);
        std::fclose(out_);
        std::fclose(err_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string out() const { return read_fd(::fileno(out_)); }
    std::string err() const { return read_fd(::fileno(err_)); }

private:
    std::FILE* out_;
    std::FILE* err_;
    cli::OutputFds previous_;
};

// Installs a --log target for the test and drops it afterwards.
class LogTarget {
public:
    explicit LogTarget(std::filesystem::path path) : path_(std::move(path)) {
        if (!cli::log_open(path_, OwnFiles::of("")).ok())
            std::abort();
    }
    ~LogTarget() { cli::log_close(); }
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;

    std::string text() const { return read_file(path_); }

private:
    std::filesystem::path path_;
};

} // namespace kesra::test
