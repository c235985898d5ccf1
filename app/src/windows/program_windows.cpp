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

struct PopupNames {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> names;
};

PopupNames& popup_names() {
    static PopupNames* names = new PopupNames;
    return *names;
}

bool deferred(std::string_view label) { return label == "main" || label == "list" || label == "identify"; }

// A page that never reports ready is still shown, without taking the focus.
void fallback_show(std::string label) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kFallbackShowMs));
    if (!shell::window_exists(label))
        return;
    const auto visible = shell::window_visible(label);
    if (visible.ok() && !*visible)
        (void)shell::window_show(label);
}

} // namespace

void popup_name_set(std::string_view label, std::optional<std::string> name) {
    auto& p = popup_names();
    const std::lock_guard lock(p.mutex);
    if (name)
        p.names.insert_or_assign(std::string(label), std::move(*name));
    else if (const auto it = p.names.find(label); it != p.names.end())
        p.names.erase(it);
}

std::string window_title(std::string_view label, Language lang) {
    std::optional<std::string> name;
    {
        auto& p = popup_names();
        const std::lock_guard lock(p.mutex);
        if (const auto it = p.names.find(label); it != p.names.end())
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

Status open_window(std::string_view label, Language lang) {
    const shell::WindowEntry* entry = config::window_entry(label);
    if (!entry)
        return CoreError::invalid_argument("no window entry labelled " + std::string(label));
    shell::WindowSpec spec{.entry = *entry, .title = window_title(label, lang)};
    const bool fallback = deferred(label) && entry->visible;
    spec.hidden = fallback;
    KESRA_TRY(shell::window_create(spec));
    if (fallback)
        std::thread(fallback_show, std::string(label)).detach();
    return {};
}

void window_bring_up(std::string_view label, Language lang) {
    if (!shell::window_exists(label)) {
        const auto made = open_window(label, lang);
        if (!made.ok())
            std::cerr << "cannot create the " << label << " window: " << made.error().message() << '\n';
        return;
    }
    if (label == "main" || label == "identify") {
        (void)shell::window_unminimize(label);
        (void)shell::window_show(label);
        (void)shell::window_focus(label);
    }
}

} // namespace kesra::app
