/*
 * Installs, removes and refreshes the file-manager menus by running the script-menu writer and the
 * Nemo and KDE writer in turn. Small files carry the state between runs: one marks installed
 * menus, another records that the user removed them. The entry points that write hold the
 * process-wide writers' mutex for their whole run. An install or removal reports its first
 * failure, while the rewrite and the refresh drop theirs.
 */
#include "linux_menu/menu_install.hpp"

#include "kesra/utf8.hpp"
#include "linux_menu/nemo_kde_menus.hpp"
#include "linux_menu/open_entry.hpp"
#include "linux_menu/script_menus.hpp"

namespace kesra::app {
namespace fs = std::filesystem;

namespace {

// Beside the user's menu marker: the user took the menus away, so no start writes them again,
// also under a system-wide installation, until the user asks for them.
std::optional<fs::path> removed_marker() {
    const auto data = user_data_home();
    if (!data)
        return std::nullopt;
    return *data / "nemo" / "actions" / "kesra-zip-menu.off";
}

// Turning the menus on deletes the marker. Turning them off creates it, with its folder made first
// because write_if_changed does not make one.
MenuFailure remember_removal(bool removed) {
    const auto marker = removed_marker();
    if (!marker)
        return std::string(kNoHomeFolder);
    if (!removed)
        return remove_if_present(*marker);
    if (auto failed = make_folders(marker->parent_path()))
        return failed;
    return write_if_changed(*marker, "The Kesra-ZIP menus were removed; they come back only when turned on.\n");
}

} // namespace

bool linux_menus_removed() {
    const auto marker = removed_marker();
    return marker && path_exists(*marker);
}

ShellAnswer write_linux_menus(bool install, Language language, const MenuPlaces& places) {
    std::lock_guard lock(menu_writers_mutex());
    if (auto failed = write_script_menus(install, language, places))
        return {{}, failed};
    if (auto failed = remember_removal(!install))
        return {{}, failed};
    // With a system-wide installation the work ends here: the user's folder gets no second set of
    // Nemo and KDE menus.
    if (linux_menu_marker_present(places.system_share))
        return {linux_menu_status(places), std::nullopt};
    const auto target = user_menu_target(language);
    if (target.error)
        return {{}, target.error};
    if (auto failed = write_nemo_kde_menus(target.data, target.program, target.language, linux_menu_hidden_items(),
                                           install, true))
        return {{}, failed};
    return {linux_menu_status(places), std::nullopt};
}

void linux_menu_rewrite(Language language, const MenuPlaces& places) {
    // write_linux_menus locks this mutex again, which works only because it is recursive. Holding
    // it here keeps other writers out between the status check and the write.
    std::lock_guard lock(menu_writers_mutex());
    const auto status = linux_menu_status(places);
    if (status.supported && status.classic_menu)
        (void)write_linux_menus(true, language, places);
}

bool menus_point_here(const fs::path& data, std::string_view program) {
    // For /opt/kesra this is Exec="/opt/kesra" and a space, as the writers put it. The closing
    // quote keeps /opt/kesra2 from matching.
    const std::string needle = "Exec=" + desktop_exec_quote(program) + " ";
    const fs::path nemo = data / "nemo" / "actions";
    // Either file is enough: when the compress item is hidden its action is gone, but the marker
    // still names the program.
    for (const char* name : {"kesra-zip-menu.on", "kesra-zip-compress.nemo_action"}) {
        const auto text = read_file_bytes(nemo / name);
        if (text && utf8_valid(*text) && text->find(needle) != std::string::npos)
            return true;
    }
    return false;
}

void linux_menu_refresh(Language language, const MenuPlaces& places) {
    std::lock_guard lock(menu_writers_mutex());
    const auto data = user_data_home();
    if (!data)
        return;
    const auto program = current_program_text();
    if (program.error)
        return;
    const bool managed = linux_menu_marker_present(places.system_share);
    if (!managed && menus_point_here(*data, program.text)) {
        (void)write_nemo_kde_menus(*data, program.text, menu_language(language), linux_menu_hidden_items(), true, true);
        // Rewritten only when already there, so a refresh does not add the entry.
        if (open_entry_present(*data))
            (void)write_open_desktop_entry(*data, program.text, menu_language(language), true);
    }
    // Under a system-wide installation a recorded removal holds the script menus back, unless menu
    // files in the user's own folder name this program.
    if ((managed && !linux_menus_removed()) || menus_point_here(*data, program.text))
        (void)write_script_menus(true, language, places);
}

} // namespace kesra::app
