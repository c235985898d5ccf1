// The desktop services the commands call that are not windows: reveal a file in its folder, open a
// folder, the file dialogs the back end opens and awaits, and the folder of the bundled resources. Commands
// reach them through this interface only, so that tests put their own in place.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/result.hpp"

namespace kesra::shell {

struct DialogFilter {
    std::string name;                  // shown to the user
    std::vector<std::string> patterns; // "*.zip"
};

struct DialogRequest {
    enum class Kind { open_file, open_files, open_folder, save_file };
    Kind kind = Kind::open_file;
    std::string title;
    std::string parent_label; // the window the dialog belongs to; empty for none
    std::optional<std::filesystem::path> start_folder;
    std::string suggested_name; // save dialogs
    std::vector<DialogFilter> filters;
};

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Shows the file selected in its folder through the file manager; opens the folder when no file
    // manager answers in time. The path is absolute.
    virtual Status reveal_in_folder(const std::filesystem::path& path) = 0;
    // Opens the folder with the system's handler.
    virtual Status open_folder(const std::filesystem::path& folder) = 0;
    // Runs the dialog and waits for it; an empty list when the user cancelled. Not on the main
    // thread, which the dialog itself runs on.
    virtual Result<std::vector<std::filesystem::path>> file_dialog(const DialogRequest& request) = 0;
    // Where the bundled documents ("licenses/") and the policy template ("policies/") live.
    virtual std::filesystem::path resource_folder() const = 0;
};

struct DesktopServicesOptions {
    // The bus the file manager is asked on; empty takes DBUS_SESSION_BUS_ADDRESS.
    std::string session_bus_address;
    // How long the file manager has to answer, connection included.
    std::chrono::milliseconds reveal_timeout{2000};
    // Opens a folder (also when no file manager shows a file); empty takes open_uri.
    std::function<Status(std::string_view path)> open_folder;
    // How long the main thread has to bring a dialog up, and a person to answer it.
    std::chrono::milliseconds dialog_start_timeout{5000};
    std::chrono::milliseconds dialog_answer_timeout = std::chrono::minutes(30);
    // Builds with KESRA_AUTOMATION only: the dialogs answer from this queue instead of a person.
    // None takes the running shell's queue when it runs with --automation.
    std::optional<std::filesystem::path> automation_dialog_answers;
    // The program file the resource folder is found from; none takes the running program.
    std::optional<std::filesystem::path> program_file;
};

// The real services: the file manager over a private session bus connection, GTK's native
// dialogs, the resource folder of the installed, built or packed program.
std::shared_ptr<DesktopServices> desktop_services(DesktopServicesOptions options = {});

// The resource folder of a program file: "share/kesra-zip" beside the folder that holds it, so
// /usr/bin/Kesra-ZIP has /usr/share/kesra-zip, an AppImage's $APPDIR/usr/bin/Kesra-ZIP has
// $APPDIR/usr/share/kesra-zip, and the build tree's app/Kesra-ZIP has the build's share/kesra-zip.
std::filesystem::path resource_folder_for(const std::filesystem::path& program_file);

} // namespace kesra::shell
