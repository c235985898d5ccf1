// What all file-manager menu writers share: the seven menu items, the hidden set, the user's
// folders, the markers, the integration status, and the safe writing of one menu file.
// Plain C++ over POSIX: the start-up switches use it before any window exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesra/i18n.hpp"
#include "kesra/settings.hpp"

namespace kesra::app {

struct LinuxMenuItem {
    std::uint8_t value;
    std::string_view id;
    std::string_view switch_name;
    TextId label;
    // "any", "nodirs", or file extensions without dot.
    std::vector<std::string_view> selection;
};

using MenuHiddenSet = std::set<std::uint8_t>;

std::vector<LinuxMenuItem> linux_menu_items(const MenuHiddenSet& hidden);
std::string menu_label(const LinuxMenuItem& item, bool english);

MenuHiddenSet linux_menu_hidden_items();
// The settings' hidden items as the writers take them.
MenuHiddenSet menu_hidden_set(const std::set<ShellItem>& items);
// Stores the set; true when it differs from the one held before.
bool linux_menu_set_hidden(const MenuHiddenSet& hidden);

enum class NameLanguage : std::uint8_t { japanese, english, both };
NameLanguage menu_language(Language language);

// The places outside the user's folders; tests point them into a temporary folder.
struct MenuPlaces {
    std::filesystem::path system_share = "/usr/share";
    std::filesystem::path thunar_template = "/etc/xdg/Thunar/uca.xml";
};

struct ShellStatus {
    bool supported = false;
    std::string platform = "linux";
    bool managed = false;
    bool classic_menu = false;
    bool send_to = false;
    bool associations = false;
    bool operator==(const ShellStatus&) const = default;
};

// A writer's outcome: the status after its work, or the text that says why it failed.
struct ShellAnswer {
    ShellStatus status;
    std::optional<std::string> error;
    bool ok() const { return !error; }
};

// Nothing, or the text of the first failure.
using MenuFailure = std::optional<std::string>;

std::optional<std::filesystem::path> user_data_home();
std::optional<std::filesystem::path> user_config_home();
// APPIMAGE when it names an existing absolute path, else the running executable.
std::optional<std::filesystem::path> program_path();
// The program path as menu text, or why it cannot be one: a path that is not UTF-8 or holds a
// control character would be written as another path.
struct ProgramText {
    std::string text;
    MenuFailure error;
};
ProgramText program_text(const std::filesystem::path& program);
// program_path() as menu text, with its failure texts.
ProgramText current_program_text();

// What a writer for the current user needs: the data folder, the program as menu text and the
// language of the labels; or why there is none ("no home folder", the program path's text).
struct UserMenuTarget {
    std::filesystem::path data;
    std::string program;
    NameLanguage language = NameLanguage::english;
    MenuFailure error;
};
UserMenuTarget user_menu_target(Language language);

bool linux_menu_marker_present(const std::filesystem::path& base);
bool open_entry_present(const std::filesystem::path& data);
ShellStatus linux_menu_status(const MenuPlaces& places = {});

std::string desktop_escape(std::string_view text);
std::string desktop_exec_quote(std::string_view program);
std::string desktop_name_lines(TextId label, NameLanguage language);
std::string desktop_name_lines(std::string_view en, std::string_view ja, NameLanguage language);
// One argument for a POSIX shell: always in single quotes, each ' written as '\'', so that nothing
// in it ($, `, \, ", spaces) is read by the shell. The bytes stay as they are.
std::string shell_quote(std::string_view arg);

// "Permission denied (os error 13)" for the current errno.
std::string errno_text(int err);

// Reads the whole file; nullopt with errno set when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);
// Writes text through a unique hidden temporary file in the same folder, with the mode, renamed
// over the path; a file that already holds the text is left untouched. The mode is applied
// when the text is current too. Default mode: that of new files under the umask.
MenuFailure write_if_changed(const std::filesystem::path& path, std::string_view text,
                             std::optional<unsigned> mode = std::nullopt);
// Creates the folder with all missing parents.
MenuFailure make_folders(const std::filesystem::path& folder);
// Files by name and text into the folder, made first; each through write_if_changed with the mode.
MenuFailure write_files(const std::filesystem::path& folder,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        std::optional<unsigned> mode = std::nullopt);
// Removes the file when it exists.
MenuFailure remove_if_present(const std::filesystem::path& path);
bool path_exists(const std::filesystem::path& path);

// Serialises every menu writer of the process: the refresh at start, a command and a rewrite
// after a settings change may run at once.
std::recursive_mutex& menu_writers_mutex();

inline constexpr std::string_view kNoHomeFolder = "no home folder";

} // namespace kesra::app
