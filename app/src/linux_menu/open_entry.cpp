/*
 * Builds the text of the desktop entry that offers the program for archives, and puts it in or
 * takes it out of an "applications" folder. The writer works on whatever base folder it is given,
 * while the switch for the current user finds that folder itself and then goes through the same
 * writer. Refreshing the desktop's MIME cache comes last, after the entry has changed, and its
 * failure is not reported.
 */
#include "linux_menu/open_entry.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kesra::app {
namespace fs = std::filesystem;

namespace {

// Runs the tool on the folder and waits; a missing tool or its failure changes nothing.
void update_desktop_database(const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return;
    (void)::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    (void)::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable char pointers, so both strings are locals that live until the spawn call
    // has returned.
    std::string tool = "update-desktop-database";
    std::string arg = folder.native();
    char* argv[] = {tool.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    (void)::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated so that the child is still reaped.
    // The exit status is not looked at.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string open_desktop_entry_text(std::string_view program, NameLanguage language) {
    std::string out = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    out += desktop_name_lines(i18n_fill("Archive (Kesra-ZIP)", {}), i18n_fill("圧縮ファイル（Kesra-ZIP）", {}), language);
    // The launcher replaces %F with the list of chosen files, so several archives reach one
    // process.
    out += "Exec=" + desktop_exec_quote(program) + " --extract %F\n";
    out += "Icon=Kesra-ZIP\nTerminal=false\nNoDisplay=true\n";
    out += "MimeType=application/zip;application/x-7z-compressed;application/vnd.rar;application/x-rar;\n";
    return out;
}

MenuFailure write_open_desktop_entry(const fs::path& base, std::string_view program, NameLanguage language,
                                     bool install) {
    std::lock_guard lock(menu_writers_mutex());
    const fs::path folder = base / "applications";
    const fs::path path = folder / "kesra-zip-open.desktop";
    // Removal returns before the folder is made, so switching off never creates an empty
    // "applications".
    if (!install)
        return remove_if_present(path);
    if (auto failed = make_folders(folder))
        return failed;
    return write_if_changed(path, open_desktop_entry_text(program, language));
}

ShellAnswer linux_set_associations(bool on, Language language, const MenuPlaces& places) {
    std::lock_guard lock(menu_writers_mutex());
    // With the system-wide marker present the user's own entry is left alone, and the answer is
    // just the current status.
    if (linux_menu_marker_present(places.system_share))
        return {linux_menu_status(places), std::nullopt};
    const auto target = user_menu_target(language);
    if (target.error)
        return {{}, target.error};
    if (auto failed = write_open_desktop_entry(target.data, target.program, target.language, on))
        return {{}, failed};
    if (const auto again = user_data_home())
        update_desktop_database(*again / "applications");
    return {linux_menu_status(places), std::nullopt};
}

} // namespace kesra::app
