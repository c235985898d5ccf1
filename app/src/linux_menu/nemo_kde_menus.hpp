// Nemo actions and KDE service menus below a base folder: the user's data folder, or a package's
// folder for a system-wide installation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "linux_menu/menu_model.hpp"

namespace kesra::app {

MenuFailure write_nemo_kde_menus(const std::filesystem::path& base, std::string_view program, NameLanguage language,
                                 const MenuHiddenSet& hidden, bool install, bool write_marker);

// The file name and text of one KDE service menu.
std::pair<std::string, std::string> kde_service_menu(const LinuxMenuItem& item, std::string_view program,
                                                     NameLanguage language);

} // namespace kesra::app
