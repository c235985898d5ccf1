// A Wayland compositor nested in the window tests' Xvfb: sway (its X11 backend, the pixman
// renderer, as an unprivileged user since it refuses root) or mutter (--nested --wayland, on a bus
// of its own). Programs reach it by the socket's full path; wl-clipboard reads and sets its
// clipboard from outside, as any other program would.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"

namespace kesra::test {

class NestedCompositor {
public:
    enum class Kind { sway, mutter };

    explicit NestedCompositor(Kind kind) : kind_(kind) {
        auto& desktop = DesktopSession::shared();
        if (!desktop.ready()) {
            error_ = desktop.error();
            return;
        }
        const bool root = ::getuid() == 0;
        const auto run = dir_ / "run";
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                                      ~std::filesystem::perms::group_write);
        std::vector<std::string> argv;
        if (root) {
            for (const auto& p : {run, dir_ / "home"})
                (void)::chown(p.c_str(), 65534, 65534);
            argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        ::chmod(run.c_str(), 0700);
        std::string display;
        for (const auto& e : desktop.env())
            if (e.starts_with("DISPLAY="))
                display = e.substr(8);
        std::vector<std::string> env{"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                     "HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + run.string(),
                                     "DISPLAY=" + display};
        if (kind_ == Kind::sway) {
            dir_.write("sway.conf", "output * bg #203040 solid_color\n");
            ::chmod((dir_ / "sway.conf").c_str(), 0644);
            env.insert(env.end(), {"WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
            argv.insert(argv.end(), {"sway", "-c", (dir_ / "sway.conf").string()});
            socket_ = run / "wayland-1";
        } else {
            argv.insert(argv.end(), {"dbus-run-session", "--", "mutter", "--nested", "--wayland", "--no-x11",
                                     "--wayland-display", "wayland-kesra"});
            socket_ = run / "wayland-kesra";
        }
        pid_ = spawn_child(argv, env, dir_ / "compositor.log");
        const bool up = eventually(
            [&] {
                struct stat st {};
                return ::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && reachable();
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        if (!up)
            error_ = "the compositor did not start:\n" + slurp(dir_ / "compositor.log");
    }
    ~NestedCompositor() { stop_child(pid_); }
    NestedCompositor(const NestedCompositor&) = delete;
    NestedCompositor& operator=(const NestedCompositor&) = delete;

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string log() const { return slurp(dir_ / "compositor.log"); }

    // The environment entries that put a program on this compositor instead of the X display.
    std::vector<std::string> program_env(std::vector<std::string> extra = {}) const {
        extra.insert(extra.end(), {"DISPLAY=", "GDK_BACKEND=wayland", "WAYLAND_DISPLAY=" + socket_.string()});
        return extra;
    }

    // The clipboard's text as another program pastes it; nullopt when it holds none.
    std::optional<std::string> paste(const std::string& type = {}) const {
        std::vector<std::string> argv{"wl-paste", "--no-newline"};
        if (!type.empty())
            argv.insert(argv.end(), {"--type", type});
        TempDir out;
        const int fd = ::open((out.path() / "out").c_str(), O_WRONLY | O_CREAT, 0600);
        const pid_t pid = spawn_child(argv, DesktopSession::shared().env(program_env()), out.path() / "err", -1, fd);
        ::close(fd);
        const auto status = wait_child(pid, std::chrono::seconds(20));
        if (status != 0)
            return std::nullopt;
        return slurp(out.path() / "out");
    }

    // Another program takes the clipboard with this text, as a clipboard manager or a paste does.
    // wl-copy serves it from a process of its own until the clipboard changes hands again.
    bool copy(const std::string& text) const {
        TempDir in;
        in.write("text", text);
        const int fd = ::open((in.path() / "text").c_str(), O_RDONLY);
        const pid_t pid = spawn_child({"wl-copy"}, DesktopSession::shared().env(program_env()), in.path() / "err", fd);
        ::close(fd);
        return wait_child(pid, std::chrono::seconds(20)) == 0;
    }

    // Polls the clipboard until it holds `text` (nullopt: nothing) or the time is up.
    bool holds(const std::optional<std::string>& text, std::chrono::seconds within = std::chrono::seconds(30)) const {
        return eventually([&] { return paste() == text; }, within, std::chrono::milliseconds(100));
    }

    // sway: whether the window with the keyboard focus is the process's, polled to a deadline.
    bool focused_pid_is(pid_t pid, std::chrono::seconds within = std::chrono::seconds(30)) const {
        return eventually([&] { return focused_pid() == pid; }, within, std::chrono::milliseconds(100));
    }

private:
    pid_t focused_pid() const {
        std::filesystem::path ipc;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "run"))
            if (e.path().filename().string().starts_with("sway-ipc."))
                ipc = e.path();
        if (ipc.empty())
            return -1;
        TempDir out;
        const int fd = ::open((out.path() / "tree").c_str(), O_WRONLY | O_CREAT, 0600);
        const pid_t p = spawn_child({"swaymsg", "-s", ipc.string(), "-t", "get_tree", "-r"},
                                    DesktopSession::shared().env(), out.path() / "err", -1, fd);
        ::close(fd);
        if (wait_child(p, std::chrono::seconds(10)) != 0)
            return -1;
        const auto tree = nlohmann::json::parse(slurp(out.path() / "tree"), nullptr, false);
        std::vector<const nlohmann::json*> todo{&tree};
        while (!todo.empty()) {
            const nlohmann::json* node = todo.back();
            todo.pop_back();
            if (!node->is_object())
                continue;
            if (node->value("focused", false) && node->contains("pid"))
                return node->value("pid", -1);
            for (const char* key : {"nodes", "floating_nodes"})
                if (node->contains(key))
                    for (const auto& child : (*node)[key])
                        todo.push_back(&child);
        }
        return -1;
    }

    // wl-paste reaches the compositor (an empty clipboard is no failure here).
    bool reachable() const {
        TempDir out;
        const pid_t pid =
            spawn_child({"wl-paste", "--list-types"}, DesktopSession::shared().env(program_env()), out.path() / "err");
        if (!wait_child(pid, std::chrono::seconds(5)))
            return false;
        return slurp(out.path() / "err").find("connect") == std::string::npos;
    }

    Kind kind_;
    TempDir dir_;
    std::filesystem::path socket_;
    std::string error_;
    pid_t pid_ = -1;
};

} // namespace kesra::test
