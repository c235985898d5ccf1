// The open-with entry "kesra-zip-open.desktop": the program as an application for ZIP, 7z and
// RAR archives, registered with the desktop's MIME database.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "linux_menu/menu_model.hpp"

namespace kesra::app {

std::string open_desktop_entry_text(std::string_view program, NameLanguage language);
// Writes (install) or removes the entry in "applications" below the base folder.
MenuFailure write_open_desktop_entry(const std::filesystem::path& base, std::string_view program,
                                     NameLanguage language, bool install);
// Turns the user's entry on or off, then runs update-desktop-database on the user's folder.
ShellAnswer linux_set_associations(bool on, Language language, const MenuPlaces& places = {});

} // namespace kesra::app
