// The program's five windows by label: made from their entries with localized titles, the first
// show of the larger ones deferred until their page is drawn, and the window commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kesra/i18n.hpp"
#include "kesra/result.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

// How long a deferred window waits for its page before it is shown anyway.
inline constexpr int kFallbackShowMs = 4000;

// The titles are in `lang`, the user's, with the state's popup names.
Status open_window(const AppState& state, std::string_view label, Language lang);
std::string window_title(const AppState& state, std::string_view label, Language lang);
// Creates the window when absent; restores, shows and focuses a present main or identify window.
void window_bring_up(const AppState& state, std::string_view label, Language lang);

// The name a popup window shows in its title; nothing removes it.
void popup_name_set(AppState& state, std::string_view label, std::optional<std::string> name);

} // namespace kesra::app
