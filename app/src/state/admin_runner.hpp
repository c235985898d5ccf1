// How the administrator step runs: pkexec by its fixed path, never by the search path (a program
// earlier there could fake the prompt), and the command-line program that root may run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace kesra::app {

struct AdminRunner {
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    std::filesystem::path system_cli = "/usr/bin/kesra-zip-cli";
    // The desktop program's file, whose folder holds the other candidate; none takes the running one.
    std::optional<std::filesystem::path> program_file{};
    // Who must own the command-line program and its folder.
    uid_t owner = 0;
};

} // namespace kesra::app
