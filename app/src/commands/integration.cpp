/*
 * Reports and changes the program's entries in the Linux desktop's menus and file associations.
 * The status and writing commands answer with the same status JSON, so the caller sees the state
 * after a change without asking again. Portable mode is checked before any writing and refuses it.
 * The offer to add the entries is tied to a marker file in the data folder, which keeps it from
 * being made twice.
 */
#include "commands/integration.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "linux_menu/menu_install.hpp"
#include "linux_menu/open_entry.hpp"

namespace kesra::app {
namespace {

constexpr std::string_view kPortableRefusal = "Explorer integration is not available in the portable version";

Answer status_answer(const ShellStatus& status) { return Answer::text(shell_status_json(status)); }

Result<Answer> writer_answer(const ShellAnswer& answer) {
    if (!answer.ok())
        return Answer::error(ErrorDto{.code = "INTERNAL", .message = *answer.error});
    // The status comes from the writer's own answer and is not queried again.
    return status_answer(answer.status);
}

// Writes the marker; false when it was there already or could not be written.
bool create_asked_marker(const std::filesystem::path& path) {
    // O_EXCL makes the check and the creation one step: if two calls race, only one creates the
    // file and gets true. The other fails here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    constexpr std::string_view text = "asked\n";
    // A short write counts as a failure, and the descriptor is closed on the next line in either
    // case.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

} // namespace

std::string shell_status_json(const ShellStatus& status) {
    nlohmann::ordered_json out;
    out["supported"] = status.supported;
    out["platform"] = status.platform;
    out["managed"] = status.managed;
    out["classic_menu"] = status.classic_menu;
    out["send_to"] = status.send_to;
    out["associations"] = status.associations;
    return out.dump();
}

namespace commands {

Result<Answer> shell_status(CommandContext& context, const NoArgs&) {
    auto status = linux_menu_status();
    // Only the supported flag is overridden; the other fields still tell what was found on the
    // system.
    if (context.state().portable)
        status.supported = false;
    return status_answer(status);
}

Result<Answer> shell_set(CommandContext& context, const ShellSetArgs& args) {
    if (context.state().portable)
        return CoreError::invalid_argument(std::string(kPortableRefusal));
    return writer_answer(write_linux_menus(args.classic_menu, context.language()));
}

Result<Answer> shell_set_associations(CommandContext& context, const ShellSetAssociationsArgs& args) {
    if (context.state().portable)
        return CoreError::invalid_argument(std::string(kPortableRefusal));
    return writer_answer(linux_set_associations(args.on, context.language()));
}

Result<Answer> linux_menu_add(CommandContext& context, const NoArgs&) {
    if (context.state().portable)
        return Answer::error(ErrorDto{.code = "INTERNAL", .message = "not in the portable version"});
    const auto menus = write_linux_menus(true, context.language());
    // A failure here ends the command before the associations are touched. When both steps
    // succeed, the answer carries the status from the second.
    if (!menus.ok())
        return writer_answer(menus);
    return writer_answer(linux_set_associations(true, context.language()));
}

Result<Answer> linux_menu_offer(CommandContext& context, const NoArgs&) {
    if (context.state().portable || std::getenv("APPIMAGE") == nullptr || linux_menu_status().classic_menu)
        return Answer(false);
    const auto marker = context.state().data_dir_path / "linux-menu-asked";
    struct stat st{};
    // lstat does not follow links, so even a dangling link under this name counts as already
    // asked.
    if (::lstat(marker.c_str(), &st) == 0)
        return Answer(false);
    // The marker is written before the offer is answered, so true is given only once it is on
    // disk; if it cannot be written, no offer is made.
    return Answer(create_asked_marker(marker));
}

Result<Answer> open_default_apps(CommandContext&, const NoArgs&) {
    if (shell::open_uri("ms-settings:defaultapps?registeredAppUser=Kesra-ZIP").ok())
        return Answer();
    const auto second = shell::open_uri("ms-settings:defaultapps");
    if (second.ok())
        return Answer();
    return Answer::error(ErrorDto{.code = "INTERNAL", .message = second.error().message()});
}

} // namespace commands
} // namespace kesra::app
