// Nautilus scripts and Thunar custom actions: one script per menu item in the user's Nautilus
// scripts folder, one action block per item in the user's "uca.xml", beside the user's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "linux_menu/menu_model.hpp"

namespace kesra::app {

// Installs (true) or removes (false) the scripts and actions of the visible items.
MenuFailure write_script_menus(bool install, Language language, const MenuPlaces& places = {});

// The text without our action blocks; nullopt when an "<action>" is not closed.
std::optional<std::string> without_ours(std::string_view text);
std::string xml_escape(std::string_view text);

// The 60-byte action file used when neither the user nor the system has one.
inline constexpr std::string_view kEmptyThunarActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

} // namespace kesra::app
