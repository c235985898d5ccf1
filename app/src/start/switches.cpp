/*
 * Handles starts that finish without a window: printing help or the version, and writing or
 * removing the file-manager menus and the open-with entry. Both entry functions look only at the
 * first argument after the program name and answer either an exit status, which ends the start, or
 * nothing, which lets it go on. A table maps each integration switch to a kind of work, and that
 * work goes through the writer interface passed in by the caller. The default writer forwards to
 * the menu code and adds the user's language where the call has none.
 */
#include "start/switches.hpp"

#include <array>

#include "kesra/data_dir.hpp"
#include "kesra/i18n.hpp"
#include "kesra/settings.hpp"
#include "kesra/version.hpp"
#include "linux_menu/menu_install.hpp"
#include "linux_menu/nemo_kde_menus.hpp"
#include "linux_menu/open_entry.hpp"

namespace kesra::app {
namespace {

// The writers of the desktop integration. The menus name their labels in the user's language:
// a switch runs before the set-up step, so that is read here from the settings and the locale.
class DesktopMenuWriters final : public MenuWriters {
public:
    ShellAnswer write_linux_menus(bool install) override {
        // The qualified name is needed: inside the class the plain name finds this one-parameter
        // member, which hides the free function.
        return kesra::app::write_linux_menus(install, settings_language());
    }
    ShellAnswer linux_set_associations(bool install) override {
        return kesra::app::linux_set_associations(install, settings_language());
    }
    // The language comes from the caller here, so packaged files don't depend on the settings of
    // whoever runs the switch.
    MenuFailure write_nemo_kde_menus(const std::filesystem::path& folder, std::string_view program,
                                     NameLanguage language, const MenuHiddenSet& hidden, bool install,
                                     bool write_marker) override {
        return kesra::app::write_nemo_kde_menus(folder, program, language, hidden, install, write_marker);
    }
    MenuFailure write_open_desktop_entry(const std::filesystem::path& folder, std::string_view program,
                                         NameLanguage language, bool install) override {
        return kesra::app::write_open_desktop_entry(folder, program, language, install);
    }

private:
    // Read afresh on each call. Without a usable data directory the choice falls back to `auto_`,
    // so a switch still gets a language.
    static Language settings_language() {
        const auto dir = data_dir_resolve();
        return texts_language(dir.ok() ? settings_load(dir->path).ui.language : UiLanguage::auto_);
    }
};

enum class Work { remove_all, register_associations, nothing, menus_on, menus_off, write_package_menus };

struct Switch {
    std::string_view name;
    Work work;
};

// Compared exactly, whole argument.
constexpr std::array<Switch, 8> kSwitches{{
    {"--remove-shell-integration", Work::remove_all},
    {"--register-associations", Work::register_associations},
    {"--register-win11-menu", Work::nothing},
    {"--unregister-win11-menu", Work::nothing},
    {"--unregister-win11-menu-all-users", Work::nothing},
    {"--register-linux-menu", Work::menus_on},
    {"--unregister-linux-menu", Work::menus_off},
    {"--write-linux-menu", Work::write_package_menus},
}};

// Prints a failed step; true when it failed.
bool report(const MenuFailure& failure, std::ostream& err) {
    // An empty failure means success; otherwise it holds the message to print.
    if (!failure)
        return false;
    err << "kesra-zip: " << *failure << '\n';
    return true;
}

// Both steps run before their results are joined. Calling them inside the `||` would skip the
// associations once the menus had failed. If the menus fail and the associations succeed, the
// status is 1.
int menus(MenuWriters& writers, bool install, std::ostream& err) {
    const bool menus_failed = report(writers.write_linux_menus(install).error, err);
    const bool associations_failed = report(writers.linux_set_associations(install).error, err);
    return menus_failed || associations_failed ? 1 : 0;
}

int package_menus(std::span<const std::string> args, MenuWriters& writers, std::ostream& err) {
    // The program name, the switch and the folder make three. With only the first two the status
    // is 2, which keeps wrong usage apart from a failed write (1).
    if (args.size() < 3) {
        err << "kesra-zip: --write-linux-menu needs a folder\n";
        return 2;
    }
    const std::filesystem::path folder = args[2];
    // Nothing is hidden, labels are asked for in both languages, and no marker is written. A
    // failure here ends the work before the desktop entry is tried.
    if (report(writers.write_nemo_kde_menus(folder, kPackagedProgramPath, NameLanguage::both, {}, true, false), err))
        return 1;
    return report(writers.write_open_desktop_entry(folder, kPackagedProgramPath, NameLanguage::both, true), err) ? 1
                                                                                                                 : 0;
}

// Kept by hand, apart from `kSwitches`: a new row there doesn't show up here. The win11 names are
// accepted but not listed.
constexpr std::string_view kUsage =
    "Usage: Kesra-ZIP [SWITCH [FOLDER] PATH...]\n"
    "\n"
    "Started without arguments it shows its main window; a later start hands its arguments to the\n"
    "running one. Only the first argument is a switch; every argument after it is a path.\n"
    "\n"
    "Launch switches:\n"
    "  --compress PATH...                 put the files and folders into one ZIP\n"
    "  --compress-each PATH...            make one ZIP of each file or folder\n"
    "  --compress-here FOLDER PATH...     one ZIP, written into FOLDER\n"
    "  --compress-each-here FOLDER PATH...\n"
    "                                     one ZIP of each, written into FOLDER\n"
    "  --extract ARCHIVE...               extract each archive into a new folder beside it\n"
    "  --extract-to FOLDER ARCHIVE...     extract the archives into FOLDER\n"
    "  --extract-here FOLDER ARCHIVE...   extract the archives' contents straight into FOLDER\n"
    "  --list ARCHIVE...                  show what the archives hold\n"
    "  --identify FILE...                 find out what the files are\n"
    "  --pdf-protect FILE...              encrypt PDF files with a password\n"
    "  --pdf-unprotect FILE...            take the password off PDF files\n"
    "  --org FILE                         show an organisation policy file (.krorg)\n"
    "\n"
    "Desktop integration switches (each does its work and ends without a window):\n"
    "  --register-linux-menu              write this user's file-manager menus and open-with entry\n"
    "  --unregister-linux-menu            remove them again\n"
    "  --register-associations            write only the open-with entry\n"
    "  --remove-shell-integration         remove the menus and the open-with entry, silently\n"
    "  --write-linux-menu FOLDER          write the packaged menus and entry below FOLDER\n"
    "\n"
    "  -h, --help                         show this help and end\n"
    "  --version                          show the version and end\n"
    "\n"
    "The command-line program is kesra-zip-cli; see Kesra-ZIP(1) and kesra-zip-cli(1).\n";

} // namespace

std::optional<int> run_info_switch(std::span<const std::string> args, std::ostream& out) {
    if (args.size() < 2)
        return std::nullopt;
    if (args[1] == "--help" || args[1] == "-h")
        out << kUsage;
    else if (args[1] == "--version")
        out << "Kesra-ZIP " << version_text() << '\n';
    else
        return std::nullopt;
    // Flushed before the stream is tested, so that a write failing only when the buffer empties,
    // as on a full disk, gives 1 instead of 0.
    out.flush();
    return out ? 0 : 1;
}

MenuWriters& default_menu_writers() {
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid.
    static DesktopMenuWriters writers;
    return writers;
}

std::optional<int> run_shell_switch(std::span<const std::string> args, MenuWriters& writers, std::ostream& err) {
    // Only the first argument is a switch: a path named like one among the paths of a launch
    // must not remove the menus.
    if (args.size() < 2)
        return std::nullopt;
    for (const auto& sw : kSwitches) {
        if (args[1] != sw.name)
            continue;
        // Every case returns. A new `Work` value without a case would fall out of here and end as
        // a normal start with a window.
        switch (sw.work) {
        // Both answers are dropped: the status is 0 and nothing is printed, even when a removal
        // fails.
        case Work::remove_all:
            (void)writers.write_linux_menus(false);
            (void)writers.linux_set_associations(false);
            return 0;
        case Work::register_associations:
            (void)writers.linux_set_associations(true);
            return 0;
        // Recognised but without effect. Answering 0 instead of nothing keeps the caller from
        // opening the window.
        case Work::nothing:
            return 0;
        case Work::menus_on:
            return menus(writers, true, err);
        case Work::menus_off:
            return menus(writers, false, err);
        case Work::write_package_menus:
            return package_menus(args, writers, err);
        }
    }
    // An unknown first argument, such as a path or a launch switch like `--compress`, is left to
    // the normal start.
    return std::nullopt;
}

} // namespace kesra::app
