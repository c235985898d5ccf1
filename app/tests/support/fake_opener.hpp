// The desktop's default handlers for web links and folders pointed at a recorder, for the opener
// (GIO) of this process: a desktop entry and mimeapps.list in temporary XDG folders, set in the
// environment before GIO first reads them. No browser or file manager runs here, so the recorder
// stands in for them. One per process (ctest runs each test alone).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace kesra::test {

class FakeOpener {
public:
    FakeOpener() {
        const auto script = dir_.write("opened.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "opened").string() +
                                                       "'\n");
        ::chmod(script.c_str(), 0755);
        dir_.write("data/applications/kesra-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n");
        dir_.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=kesra-test-opener.desktop\n"
                                           "x-scheme-handler/https=kesra-test-opener.desktop\n"
                                           "inode/directory=kesra-test-opener.desktop\n");
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);
    }

    // What the handler was given so far, one line each, after waiting up to `within` for `count`.
    std::vector<std::string> opened(std::size_t count, std::chrono::seconds within = std::chrono::seconds(20)) const {
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            std::vector<std::string> lines;
            std::istringstream in(slurp(dir_ / "opened"));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() > until)
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir dir_;
};

} // namespace kesra::test
