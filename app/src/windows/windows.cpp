/*
 * Creates windows from their configured entries, titles them and brings them to the front. A page
 * can give its window a name, kept by label in one map behind a mutex, and titles are built from
 * that name and the current language. Windows whose display waits for their page start hidden; the
 * page's ready command shows them, or a detached thread does after a fixed delay if the page stays
 * silent.
 */
#include "windows/windows.hpp"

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
    // The transparent comparison lets find take a string_view without building a string for each
    // lookup.
    std::map<std::string, std::string, std::less<>> names;
};

PopupNames& popup_names() {
    // The object is never destroyed, so a call made while statics are torn down at exit still
    // finds a live mutex and map.
    static PopupNames* names = new PopupNames;
    return *names;
}

bool deferred(std::string_view label) { return label == "main" || label == "list" || label == "identify"; }

// A page that never reports ready is still shown, without taking the focus.
void fallback_show(std::string label) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kFallbackShowMs));
    if (!shell::window_exists(label))
        return;
    // The window may have closed or been shown by its page during the sleep. It is shown only when
    // known to be hidden; a failed query leaves it alone.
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

std::string window_title(std::string_view label) {
    const bool english = texts_in_english();
    std::optional<std::string> name;
    {
        // The lock covers only the copy of the name; the title is put together after it is
        // released.
        auto& p = popup_names();
        const std::lock_guard lock(p.mutex);
        if (const auto it = p.names.find(label); it != p.names.end())
            name = it->second;
    }
    std::string_view tmpl = "Kesra-ZIP";
    if (label == "list")
        tmpl = name ? (english ? "{name} - Contents" : "{name} - 中身を確認")
                    : (english ? "Kesra-ZIP - Contents" : "Kesra-ZIP - 中身を確認");
    else if (label == "identify")
        tmpl = name ? (english ? "{name} - What is this file?" : "{name} - 何のファイルか調べる")
                    : (english ? "Kesra-ZIP - What is this file?" : "Kesra-ZIP - 何のファイルか調べる");
    else if (label == "progress")
        tmpl = english ? "Kesra-ZIP progress" : "Kesra-ZIP の進捗";
    // A list window named a.zip becomes "a.zip - Contents" in English. The progress and default
    // titles have no placeholder, so a stored name does not change them.
    if (name && tmpl.find("{name}") != std::string_view::npos)
        return i18n_fill(tmpl, {{"name", *name}});
    return std::string(tmpl);
}

Status open_window(std::string_view label) {
    const shell::WindowEntry* entry = config::window_entry(label);
    if (!entry)
        return CoreError::invalid_argument("no window entry labelled " + std::string(label));
    shell::WindowSpec spec{.entry = *entry, .title = window_title(label)};
    // An entry configured as not visible gets no fallback thread, which would otherwise show it.
    const bool fallback = deferred(label) && entry->visible;
    spec.hidden = fallback;
    KESRA_TRY(shell::window_create(spec));
    if (fallback)
        std::thread(fallback_show, std::string(label)).detach();
    return {};
}

void window_bring_up(std::string_view label) {
    if (!shell::window_exists(label)) {
        const auto made = open_window(label);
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

void command_popup_title(shell::InvokeCall& call) {
    const auto& name = call.args["name"];
    popup_name_set(call.label, name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
    (void)shell::window_set_title(call.label, window_title(call.label));
    call.reply.resolve(nullptr);
}

void command_window_ready(shell::InvokeCall& call) {
    const auto visible = shell::window_visible(call.label);
    // The focus is taken only when this call does the showing, so a window the fallback has
    // already shown does not pull it away late.
    if (visible.ok() && !*visible) {
        (void)shell::window_show(call.label);
        (void)shell::window_focus(call.label);
    }
    call.reply.resolve(nullptr);
}

void command_show_main_window(shell::InvokeCall& call) {
    window_bring_up("main");
    call.reply.resolve(nullptr);
}

} // namespace kesra::app
