// The menus of all four file managers as a whole: installed or removed on request, and brought
// up to date by background threads at start and after a settings change.
#pragma once

#include <filesystem>
#include <string_view>

#include "linux_menu/menu_model.hpp"

namespace kesra::app {

// The labels are in `language`, the user's.
ShellAnswer write_linux_menus(bool install, Language language, const MenuPlaces& places = {});
// After a change of the hidden items: rewrites menus that are installed.
void linux_menu_rewrite(Language language, const MenuPlaces& places = {});
// At start and after a change of language: rewrites the menus this program file installed.
void linux_menu_refresh(Language language, const MenuPlaces& places = {});
// The user removed the menus (write_linux_menus(false)) and has not installed them since.
bool linux_menus_removed();
bool menus_point_here(const std::filesystem::path& data, std::string_view program);

} // namespace kesra::app
