/*
 * Creates, titles and brings back windows by label. open_window looks up the label's entry, builds
 * the title from the popup names and may create the window hidden, with a detached thread that
 * shows it after a delay if it is still not visible. window_bring_up goes through open_window only
 * when the window is absent. A popup name must be set before open_window runs to appear in the
 * title given there.
 */
#include "windows/program_windows.hpp"

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "config/window_entries.hpp"
#include "kesra/i18n.hpp"

namespace kesra::app {
namespace {

bool deferred(std::string_view label) { return label == "main" || label == "list" || label == "identify"; }

// A page that never reports ready is still shown, without taking the focus.
void fallback_show(std::string label) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kFallbackShowMs));
    if (!shell::window_exists(label))
        return;
    // A window already shown is left alone, and so is one whose visibility cannot be read.
    const auto visible = shell::window_visible(label);
    if (visible.ok() && !*visible)
        (void)shell::window_show(label);
}

} // namespace

// Passing no name erases the stored one, after which window_title falls back to the default text
// for the label.
void popup_name_set(AppState& state, std::string_view label, std::optional<std::string> name) {
    const std::lock_guard lock(state.popup_names_lock);
    auto& names = state.popup_names;
    if (name)
        names.insert_or_assign(std::string(label), std::move(*name));
    else if (const auto it = names.find(label); it != names.end())
        names.erase(it);
}

std::string window_title(const AppState& state, std::string_view label, Language lang) {
    std::optional<std::string> name;
    {
        // The name is copied out so that the lock is not held while the title is put together.
        const std::lock_guard lock(state.popup_names_lock);
        if (const auto it = state.popup_names.find(label); it != state.popup_names.end())
            name = it->second;
    }
    if (label == "list" && name)
        return i18n_fill(text(TextId::text_title_contents, lang), {{"name", *name}});
    if (label == "list")
        return text(TextId::text_title_contents_default, lang);
    if (label == "identify" && name)
        return i18n_fill(text(TextId::text_title_identify, lang), {{"name", *name}});
    if (label == "identify")
        return text(TextId::text_title_identify_default, lang);
    if (label == "progress")
        return text(TextId::text_title_progress, lang);
    return "Kesra-ZIP";
}

Status open_window(const AppState& state, std::string_view label, Language lang) {
    const shell::WindowEntry* entry = config::window_entry(label);
    if (!entry)
        return CoreError::invalid_argument("no window entry labelled " + std::string(label));
    shell::WindowSpec spec{.entry = *entry, .title = window_title(state, label, lang)};
    // Only an entry marked visible is held back. For one that is not, no thread is started, so
    // nothing here shows it later.
    const bool fallback = deferred(label) && entry->visible;
    spec.hidden = fallback;
    // A failed creation returns here, before the fallback thread is started.
    KESRA_TRY(shell::window_create(spec));
    if (fallback)
        std::thread(fallback_show, std::string(label)).detach();
    return {};
}

void window_bring_up(const AppState& state, std::string_view label, Language lang) {
    if (!shell::window_exists(label)) {
        const auto made = open_window(state, label, lang);
        if (!made.ok())
            std::cerr << "cannot create the " << label << " window: " << made.error().message() << '\n';
        return;
    }
    // A present window with another label is left as it is, neither shown nor focused.
    if (label == "main" || label == "identify") {
        (void)shell::window_unminimize(label);
        (void)shell::window_show(label);
        (void)shell::window_focus(label);
    }
}

} // namespace kesra::app
