// The shell-integration switches of Kesra-ZIP: package scripts and users run the program with one
// of them to write or remove the file-manager menus and the open-with entry; the program does that
// and ends without a window.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "linux_menu/menu_model.hpp"

namespace kesra::app {

// The program path written into packaged menu files.
inline constexpr std::string_view kPackagedProgramPath = "/usr/bin/Kesra-ZIP";

// The menu writers the switches call. The default ones belong to the desktop integration.
class MenuWriters {
public:
    virtual ~MenuWriters() = default;
    virtual ShellAnswer write_linux_menus(bool install) = 0;
    virtual ShellAnswer linux_set_associations(bool install) = 0;
    virtual MenuFailure write_nemo_kde_menus(const std::filesystem::path& folder, std::string_view program,
                                             NameLanguage language, const MenuHiddenSet& hidden, bool install,
                                             bool write_marker) = 0;
    // The open-with desktop entry below the folder, which is created as needed.
    virtual MenuFailure write_open_desktop_entry(const std::filesystem::path& folder, std::string_view program,
                                                 NameLanguage language, bool install) = 0;
};

// The writers of the desktop integration.
MenuWriters& default_menu_writers();

// "--help" or "-h", and "--version", as the first argument: the usage or the version line on `out`,
// status 0, before anything starts or reaches a running instance. Nothing for any other start.
std::optional<int> run_info_switch(std::span<const std::string> args, std::ostream& out);

// When the first argument after the program's name is a switch: does its work, writes its
// failures to `err` and gives the exit status. Nothing for a normal start.
std::optional<int> run_shell_switch(std::span<const std::string> args, MenuWriters& writers, std::ostream& err);

} // namespace kesra::app
