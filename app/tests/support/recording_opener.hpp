// The desktop's default program for links, folders and documents, replaced for one test: a desktop
// entry in a temporary XDG_DATA_HOME, made the default for https links, folders, text and HTML in
// its XDG_CONFIG_HOME, whose program appends the address it is given to a file and fetches
// nothing. The real opener (GIO's default handler) finds it like any other. GIO reads these folders
// once per process, so the opener is set up before anything asks GIO (ctest runs each test alone).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

class RecordingOpener {
public:
    RecordingOpener() {
        const auto script = dir_.write("bin/record-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log().string() + "'\n");
        ::chmod(script.c_str(), 0755);
        dir_.write("data/applications/kesra-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/https;inode/directory;text/plain;text/html;\n");
        std::string defaults = "[Default Applications]\n";
        for (const char* type : {"x-scheme-handler/https", "inode/directory", "text/plain", "text/html"})
            defaults += std::string(type) + "=kesra-test-opener.desktop\n";
        dir_.write("config/mimeapps.list", defaults);
        std::filesystem::create_directories(dir_ / "system");
        env_.set("XDG_DATA_HOME", (dir_ / "data").string());
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
        env_.set("XDG_DATA_DIRS", (dir_ / "system").string());
        env_.set("XDG_CONFIG_DIRS", (dir_ / "system").string());
    }

    // The addresses opened so far, waiting up to the time for at least `count` of them.
    std::vector<std::string> opened(std::size_t count = 1,
                                    std::chrono::seconds within = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + within;
        std::vector<std::string> lines;
        for (;;) {
            lines.clear();
            std::ifstream in(log());
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() >= end)
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // What was opened by now, without waiting: for checks that nothing was.
    std::vector<std::string> opened_now() const { return opened(0, std::chrono::seconds(0)); }

private:
    std::filesystem::path log() const { return dir_ / "opened.log"; }

    TempDir dir_;
    EnvGuard env_;
};

} // namespace kesra::test
