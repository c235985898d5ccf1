// The process arguments of Kesra-ZIP as the rest of the program sees them: UTF-8 texts, and the
// short summary the process log writes for a start or a forwarded start.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesra::app {

// Keeps the process's argument bytes; called once by the entry before anything reads them.
void launch_args_set(int argc, char** argv);

// The arguments as given, bytes unchanged, the program's name first.
const std::vector<std::string>& launch_args_raw();

// The arguments as UTF-8 texts (invalid sequences become U+FFFD), the program's name first.
std::vector<std::string> args_to_strings();
std::vector<std::string> args_to_strings(std::span<const std::string> raw);

// "flags=[--extract] paths=2": the arguments after the program's name that begin with "--" in
// their order, and the count of the others.
std::string launch_args_summary(std::span<const std::string> args);

// The data folder when the program runs portable, else nothing.
std::optional<std::filesystem::path> data_dir_path();

} // namespace kesra::app
