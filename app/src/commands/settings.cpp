#include "commands/settings.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/blocking_work.hpp"
#include "jobs/registry.hpp"
#include "kesra/clock.hpp"
#include "kesra/effective_settings.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/settings_export.hpp"
#include "kesra/settings_patch.hpp"
#include "linux_menu/menu_install.hpp"
#include "linux_menu/menu_model.hpp"
#include "shell/shell.hpp"
#include "state/lock_gate.hpp"
#include "windows/program_windows.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kSnoozeLength = std::chrono::hours(24 * 7);

// The folder a patch sets for automatic backups: nothing when it does not name one; a folder, or
// none, when `backup` is null or has an `auto_dir` (anything but a string clears it).
std::optional<std::optional<fs::path>> patched_backup_folder(const json& patch) {
    if (!patch.is_object())
        return std::nullopt;
    const auto backup = patch.find("backup");
    if (backup == patch.end())
        return std::nullopt;
    if (backup->is_null())
        return std::optional<fs::path>{};
    if (!backup->is_object())
        return std::nullopt;
    const auto dir = backup->find("auto_dir");
    if (dir == backup->end())
        return std::nullopt;
    if (dir->is_string())
        return std::optional<fs::path>(fs::path(dir->get<std::string>()));
    return std::optional<fs::path>{};
}

// Path components without the empty ones of repeated and trailing separators.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& part : p)
        if (!part.empty())
            out.push_back(part.native());
    return out;
}

bool same_folder(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return components(*a) == components(*b);
}

std::string time_text(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return clock_text(secs.count(), static_cast<std::uint32_t>(nanos.count()));
}

// The effective settings as the answer: the writer's error text is answered as a plain string.
Answer settings_answer(const Settings& settings) {
    auto text = settings_serialize(settings);
    if (!text.ok())
        return Answer::shell_refusal(text.error().text() ? *text.error().text() : text.error().message());
    return Answer::text(std::move(text).value());
}

// Every open window takes its title in the language just saved; a window that refuses keeps its own.
void retitle_windows(const AppState& state, Language lang) {
    for (const std::string& label : shell::window_labels())
        (void)shell::window_set_title(label, window_title(state, label, lang));
}

} // namespace

Result<std::string> settings_serialize(const Settings& settings) {
    KESRA_TRY_ASSIGN(value, settings_to_ordered_json(settings));
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string_view app_locale_word(UiLanguage language, const std::optional<std::string>& locale) {
    if (language != UiLanguage::auto_)
        return settings_enum_name(language);
    return locale && language_from_locale(*locale) == Language::Ja ? "ja" : "en";
}

Result<Settings> settings_patch_apply(AppState& state, LedgerContext& ledger, const json& patch) {
    // Refused before the backup-folder gate and the lock; the stored settings play no part in it.
    if (!patch.is_object())
        return settings_patched(Settings{}, patch);
    const fs::path& dir = ledger.data_dir;
    SettingsCache& cache = ledger.ledger.settings_cache();
    if (const auto folder = patched_backup_folder(patch)) {
        const Settings effective = policy_effective(dir, cache);
        if (!same_folder(*folder, effective.backup.auto_dir))
            KESRA_TRY(lock_require_unlocked(state, ledger));
    }
    Settings before;
    Settings after;
    // settings_update holds settings.lock from the reading to the save: a second lock here would
    // wait on the first, as flock locks per open file.
    KESRA_TRY(settings_update(dir, cache, [&](Settings& stored) -> Status {
        before = stored;
        KESRA_TRY_ASSIGN(next, settings_patched(stored, patch));
        stored = next;
        after = std::move(next);
        return ok_status();
    }));
    Settings effective = policy_effective(dir, cache);

    // After the save nothing fails the command. The file-manager menus follow on a thread of
    // their own: all of them for a new language, the hidden items' files for those alone.
    const bool hidden_changed = linux_menu_set_hidden(menu_hidden_set(effective.shell.hidden_items));
    const bool language_changed = before.ui.language != after.ui.language;
    const Language language = texts_language(effective.ui.language);
    if (language_changed || hidden_changed) {
        try {
            if (language_changed)
                std::thread([language] { linux_menu_refresh(language); }).detach();
            else
                std::thread([language] { linux_menu_rewrite(language); }).detach();
        } catch (const std::system_error&) {
            // The menus stay as they are until the next start refreshes them.
        }
    }
    if (language_changed)
        retitle_windows(state, language);
    jobs_reschedule(state);
    return effective;
}

namespace commands {

Result<Answer> settings_get(CommandContext& context, const NoArgs&) {
    Settings effective;
    {
        const auto ledger = context.ledger();
        if (!ledger)
            return Answer::error(ledger.problem());
        effective = policy_effective(ledger->data_dir, ledger->ledger.settings_cache());
    }
    return settings_answer(effective);
}

Result<Answer> app_locale(CommandContext& context, const NoArgs&) {
    const Settings stored = settings_load(context.state().data_dir_path);
    return json(std::string(app_locale_word(stored.ui.language, system_locale())));
}

Result<Answer> settings_patch(CommandContext& context, const SettingsPatchArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // Waits on settings.lock, which another process may hold: on the blocking pool.
    KESRA_TRY_ASSIGN(
        effective, blocking_wait(context, [&] { return settings_patch_apply(context.state(), *ledger, args.patch); }));
    return settings_answer(effective);
}

Result<Answer> settings_export(CommandContext& context, const SavePathArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY(blocking_wait(context, [&] { return settings_export_write(ledger->ledger, args.path); }));
    return Answer();
}

Result<Answer> settings_import(CommandContext& context, const PathArgs& args) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(effective,
                     blocking_wait(context, [&] { return settings_import_file(ledger->ledger, args.path); }));
    return settings_answer(effective);
}

Result<Answer> banner_get(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    const Settings effective = policy_effective(ledger->data_dir, ledger->ledger.settings_cache());
    KESRA_TRY_ASSIGN(banner_state, banner_state_read(ledger->ledger, effective.banner_snooze));
    const Banner banner = banner_snooze_check(banner_state, time_text(context.wall_now()));
    if (banner.kind == BannerKind::none)
        return Answer();
    nlohmann::ordered_json out;
    out["kind"] = std::string(banner_kind_name(banner.kind));
    if (banner.kind == BannerKind::auto_backup_failed)
        out["error"] = banner.text;
    return Answer::text(out.dump(-1, ' ', false, json::error_handler_t::replace));
}

Result<Answer> banner_snooze(CommandContext& context, const NoArgs&) {
    const auto ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    KESRA_TRY_ASSIGN(banner_state, banner_state_read(ledger->ledger, std::nullopt));
    BannerSnooze snooze{time_text(context.wall_now() + kSnoozeLength), banner_state.failure_since};
    // Only the snooze changes, under settings.lock: a patch or an import made meanwhile stays.
    KESRA_TRY(settings_update(ledger->data_dir, ledger->ledger.settings_cache(), [&](Settings& stored) {
        stored.banner_snooze = std::move(snooze);
        return ok_status();
    }));
    return Answer();
}

} // namespace commands
} // namespace kesra::app
