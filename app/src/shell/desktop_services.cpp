// The real desktop services: the file manager asked over the session bus with the opener behind it,
// the native dialogs (or, under automation, the dialog queue), and the resource folder's rule.
#include "shell/desktop_services.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "shell/dialog_queue.hpp"
#include "shell/internal.hpp"

namespace kesra::shell {
namespace {

using Paths = std::vector<std::filesystem::path>;

#ifdef KESRA_AUTOMATION
// A queued answer as the dialog's paths: null is a cancel, a text one path, a list several.
Result<Paths> paths_of_answer(const nlohmann::json& answer) {
    // An empty list means cancelled, so null and an empty array both end as a cancel, not as an
    // error.
    Paths out;
    if (answer.is_null())
        return out;
    if (answer.is_string()) {
        out.emplace_back(answer.get<std::string>());
        return out;
    }
    if (answer.is_array()) {
        for (const auto& item : answer) {
            if (!item.is_string())
                return CoreError::internal("the queued dialog answer holds something other than a path");
            out.emplace_back(item.get<std::string>());
        }
        return out;
    }
    return CoreError::internal("the queued dialog answer is neither a path, a list of paths nor null");
}
#endif

std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return {};
    std::string out(uri);
    g_free(uri);
    return out;
}

class RealDesktopServices final : public DesktopServices {
public:
    explicit RealDesktopServices(DesktopServicesOptions options) : options_(std::move(options)) {}

    Status reveal_in_folder(const std::filesystem::path& path) override {
        if (!path.is_absolute())
            return CoreError::invalid_argument("not an absolute path: " + path.string());
        const std::string uri = file_uri(path);
        if (uri.empty())
            return CoreError::invalid_argument("not a path: " + path.string());
        // The configured address wins; the environment is read only when it is empty. With neither
        // set the bus is skipped, and the text in why goes into the error if the folder cannot be
        // opened either.
        std::string address = options_.session_bus_address;
        if (address.empty()) {
            const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            address = env ? env : "";
        }
        std::string why = "no session bus";
        if (!address.empty()) {
            // An empty optional means the file manager answered; a text is the reason it did not,
            // kept for the final error.
            auto refused = internal::file_manager_show_item(address, uri, options_.reveal_timeout);
            if (!refused)
                return ok_status();
            why = std::move(*refused);
        }
        // The fallback opens the parent only, "/tmp" for "/tmp/a.zip", with no file selected. A
        // success here hides the file manager's refusal from the caller.
        const std::string folder = path.parent_path().string();
        Status opened = options_.open_folder ? options_.open_folder(folder) : open_uri(folder);
        if (opened.ok())
            return opened;
        return CoreError::internal(why + "; opening the folder failed: " + opened.error().message());
    }

    Status open_folder(const std::filesystem::path& folder) override {
        std::error_code ec;
        // A relative folder is resolved against the current directory, since the opener gets only
        // the text. Whether the folder exists is not checked here.
        const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
        if (ec)
            return CoreError::io_errno(ec.value());
        return options_.open_folder ? options_.open_folder(absolute.native()) : open_uri(absolute.native());
    }

    Result<Paths> file_dialog(const DialogRequest& request) override {
#ifdef KESRA_AUTOMATION
        if (auto queue = automation_queue())
            return paths_of_answer(dialog_queue_take(*queue));
#endif
        return internal::native_file_dialog(request, options_.dialog_start_timeout, options_.dialog_answer_timeout);
    }

    std::filesystem::path resource_folder() const override {
        if (options_.program_file)
            return resource_folder_for(*options_.program_file);
        std::error_code ec;
        // The link names the running binary itself, however it was started. If it cannot be read,
        // the fixed path leads to /usr/share/kesra-zip.
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        return resource_folder_for(ec ? std::filesystem::path("/usr/bin/Kesra-ZIP") : program);
    }

private:
#ifdef KESRA_AUTOMATION
    std::optional<std::filesystem::path> automation_queue() const {
        if (options_.automation_dialog_answers)
            return options_.automation_dialog_answers;
        // The shell's queue counts only while the shell runs with automation on; a queue path in
        // its options alone is not enough.
        const auto& shell = internal::shell().options;
        if (shell.automation && shell.automation_dialog_answers)
            return shell.automation_dialog_answers;
        return std::nullopt;
    }
#endif

    DesktopServicesOptions options_;
};

} // namespace

std::shared_ptr<DesktopServices> desktop_services(DesktopServicesOptions options) {
    return std::make_shared<RealDesktopServices>(std::move(options));
}

std::filesystem::path resource_folder_for(const std::filesystem::path& program_file) {
    // Normalizing comes first because parent_path works on the text alone: "/opt/k/bin/./app"
    // would otherwise give "/opt/k/bin/." and put share inside bin. Normalized, the folder is
    // "/opt/k/bin" and the result "/opt/k/share/kesra-zip".
    const std::filesystem::path folder = program_file.lexically_normal().parent_path();
    return (folder.parent_path() / "share" / "kesra-zip").lexically_normal();
}

} // namespace kesra::shell
