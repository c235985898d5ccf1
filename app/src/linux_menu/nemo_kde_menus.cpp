/*
 * Writes one Nemo action and one KDE service menu for each visible menu item, then deletes files
 * of its own naming that are no longer wanted. Both formats share the label lines and the Exec
 * line, but Nemo selects files by extension and KDE by MIME type, so the selection is translated
 * for KDE. Removal takes the same path with an empty item list, which leaves nothing wanted. The
 * first failure ends the run, and what was done before it stays.
 */
#include "linux_menu/nemo_kde_menus.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace kesra::app {
namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// An entry without a row gives no types, so a new extension in the item table needs a row here, or
// KDE will not offer the item for it.
std::vector<std::string_view> mime_types_of(std::string_view selection) {
    struct Row {
        std::string_view entry;
        std::vector<std::string_view> types;
    };
    static const std::vector<Row> table = {
        {"any", {"all/all"}},
        {"nodirs", {"all/allfiles"}},
        {"zip", {"application/zip"}},
        {"7z", {"application/x-7z-compressed"}},
        {"rar", {"application/vnd.rar", "application/x-rar"}},
        {"tar", {"application/x-tar"}},
        {"gz", {"application/gzip"}},
        {"tgz", {"application/x-compressed-tar"}},
        {"bz2", {"application/x-bzip2", "application/x-bzip"}},
        {"tbz", {"application/x-bzip-compressed-tar"}},
        {"tbz2", {"application/x-bzip-compressed-tar"}},
        {"xz", {"application/x-xz"}},
        {"txz", {"application/x-xz-compressed-tar"}},
        {"zst", {"application/zstd"}},
        {"tzst", {"application/x-zstd-compressed-tar"}},
        {"cab", {"application/vnd.ms-cab-compressed"}},
        {"iso", {"application/x-cd-image"}},
        {"lzh", {"application/x-lha", "application/x-lzh-compressed"}},
        {"lha", {"application/x-lha", "application/x-lzh-compressed"}},
        {"arj", {"application/x-arj"}},
        {"pdf", {"application/pdf"}},
    };
    for (const auto& row : table)
        if (row.entry == selection)
            return row.types;
    return {};
}

// %F stands for all selected files in one call. The space after the quoted program is part of what
// menus_point_here searches for.
std::string exec_line(std::string_view program, const LinuxMenuItem& item) {
    return "Exec=" + desktop_exec_quote(program) + " " + std::string(item.switch_name) + " %F\n";
}

// The item id names the file and the selection fills Extensions: pdf-protect gives
// kesra-zip-pdf-protect.nemo_action with "Extensions=pdf;".
std::pair<std::string, std::string> nemo_action(const LinuxMenuItem& item, std::string_view program,
                                                NameLanguage language) {
    std::string text = "[Nemo Action]\nActive=true\n";
    text += desktop_name_lines(item.label, language);
    text += exec_line(program, item);
    text += "Icon-Name=Kesra-ZIP\nSelection=notnone\nExtensions=";
    for (const auto entry : item.selection) {
        text += entry;
        text += ';';
    }
    text += "\nQuote=double\n";
    return {"kesra-zip-" + std::string(item.id) + ".nemo_action", text};
}

// The suffix matters as much as the prefix: kesra-zip-menu.on and kesra-zip-menu.off lie in the
// same folder as the actions and must survive the cleaning.
bool own_name(std::string_view name, std::string_view suffix) {
    return name.starts_with("kesra-zip-") && name.ends_with(suffix);
}

// Removes our files of the folder that are not among the wanted ones; a folder that cannot be
// listed is left alone.
MenuFailure clean(const fs::path& folder, std::string_view suffix, const Files& wanted) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    // The names are collected first, so that no file is removed while the folder is still being
    // read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        if (!own_name(name, suffix))
            continue;
        if (std::ranges::any_of(wanted, [&](const auto& file) { return file.first == name; }))
            continue;
        // A file that someone else removed in the meantime is no failure.
        if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT)
            return errno_text(errno);
    }
    return std::nullopt;
}

} // namespace

std::pair<std::string, std::string> kde_service_menu(const LinuxMenuItem& item, std::string_view program,
                                                     NameLanguage language) {
    // Different extensions can share a type, and each is listed once in order of first appearance:
    // tbz and tbz2 add application/x-bzip-compressed-tar a single time.
    std::vector<std::string_view> types;
    for (const auto entry : item.selection)
        for (const auto type : mime_types_of(entry))
            if (std::ranges::find(types, type) == types.end())
                types.push_back(type);
    std::string text = "[Desktop Entry]\nType=Service\nServiceTypes=KonqPopupMenu/Plugin\nMimeType=";
    for (const auto type : types) {
        text += type;
        text += ';';
    }
    text += "\nActions=run;\nX-KDE-Submenu=Kesra-ZIP\nIcon=Kesra-ZIP\n\n[Desktop Action run]\n";
    text += desktop_name_lines(item.label, language);
    text += "Icon=Kesra-ZIP\n";
    text += exec_line(program, item);
    return {"kesra-zip-" + std::string(item.id) + ".desktop", text};
}

MenuFailure write_nemo_kde_menus(const fs::path& base, std::string_view program, NameLanguage language,
                                 const MenuHiddenSet& hidden, bool install, bool write_marker) {
    std::lock_guard lock(menu_writers_mutex());
    // With install false the list is empty, so both cleanings below remove every file of ours.
    const auto items = install ? linux_menu_items(hidden) : std::vector<LinuxMenuItem>{};
    const fs::path nemo = base / "nemo" / "actions";
    const fs::path marker = nemo / "kesra-zip-menu.on";
    Files actions;
    for (const auto& item : items)
        actions.push_back(nemo_action(item, program, language));
    if (install) {
        // Runs even when all items are hidden, because it creates the folder the marker is written
        // into.
        if (auto failed = write_files(nemo, actions))
            return failed;
        if (write_marker)
            if (auto failed = write_if_changed(marker, "Exec=" + desktop_exec_quote(program) + " \n"))
                return failed;
    } else if (auto failed = remove_if_present(marker)) {
        return failed;
    }
    // Comes after the writing, so an item that stays in the menu is replaced in place and not
    // missing for a moment.
    if (auto failed = clean(nemo, ".nemo_action", actions))
        return failed;

    const fs::path kde = base / "kio" / "servicemenus";
    Files menus;
    for (const auto& item : items)
        menus.push_back(kde_service_menu(item, program, language));
    // Skipped for an empty list so that a removal does not create the folder. The files are made
    // executable because newer KDE versions ask this of service menus in a user's folder.
    if (!menus.empty())
        if (auto failed = write_files(kde, menus, 0755))
            return failed;
    return clean(kde, ".desktop", menus);
}

} // namespace kesra::app
