// The settings commands: the effective settings and the page's language, the merge patch that
// changes them, export and import of the settings file, and the banner above the main window
// with its snooze.
#pragma once

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"
#include "kesra/settings.hpp"

namespace kesra::app {

struct SettingsPatchArgs {
    nlohmann::json patch; // any value; what is not an object is refused by the reading
    static constexpr auto fields() { return std::array{field<&SettingsPatchArgs::patch>("patch")}; }
};

// The settings as the page gets them: compact, every key in declared order. The writer's error
// for a path that is not UTF-8.
Result<std::string> settings_serialize(const Settings& settings);

// "ja" or "en": ui.language of settings.json, "auto" following the locale (Japanese only for a
// Japanese one).
std::string_view app_locale_word(UiLanguage language, const std::optional<std::string>& locale);

// The stored settings with the merge patch applied, saved under one hold of settings.lock; the
// effective settings afterwards. A new backup folder needs the app lock open.
Result<Settings> settings_patch_apply(AppState& state, LedgerContext& ledger, const nlohmann::json& patch);

namespace commands {

Result<Answer> settings_get(CommandContext& context, const NoArgs& args);
Result<Answer> app_locale(CommandContext& context, const NoArgs& args);
Result<Answer> settings_patch(CommandContext& context, const SettingsPatchArgs& args);
Result<Answer> settings_export(CommandContext& context, const SavePathArgs& args);
Result<Answer> settings_import(CommandContext& context, const PathArgs& args);
Result<Answer> banner_get(CommandContext& context, const NoArgs& args);
Result<Answer> banner_snooze(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
