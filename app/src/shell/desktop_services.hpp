// The desktop services the commands call that are not windows: reveal a file in its folder, the
// file dialogs the back end opens and awaits, and the folder of the bundled resources. Commands
// reach them through this interface only, so that tests put their own in place.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
    // manager answers in time.
    virtual Status reveal_in_folder(const std::filesystem::path& path) = 0;
    // Runs the dialog and waits for it; an empty list when the user cancelled. Not on the main
    // thread, which the dialog itself runs on.
    virtual Result<std::vector<std::filesystem::path>> file_dialog(const DialogRequest& request) = 0;
    // Where the bundled documents and the policy template live.
    virtual std::filesystem::path resource_folder() const = 0;
};

} // namespace kesra::shell
