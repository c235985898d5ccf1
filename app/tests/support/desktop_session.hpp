// A private desktop for the window tests: Xvfb on a display it picks itself (-displayfd), a private
// D-Bus session bus, gnome-keyring with an unlocked keyring, and openbox (focus, minimising and the
// work area need a window manager), all under a temporary HOME with NO_AT_BRIDGE=1. Each daemon is
// stopped by its pid when the test process ends. Tests fail on a session that could not start.
//
// The program runs as a child process with the session's environment: GTK and GApplication live
// once per process, and a program is what the tests are about.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

class DesktopSession {
public:
    static DesktopSession& shared() {
        static DesktopSession session;
        return session;
    }

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& home() const { return home_; }

    // The environment of a program on this desktop, with extra "NAME=value" entries; a "NAME="
    // entry without value removes the variable.
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
        std::map<std::string, std::string> vars{
            {"PATH", path_},
            {"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
            {"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", address_},
            {"NO_AT_BRIDGE", "1"},
            {"GDK_BACKEND", "x11"},
            {"LANG", "C.UTF-8"},
        };
        for (const auto& e : extra) {
            const auto eq = e.find('=');
            if (eq + 1 == e.size())
                vars.erase(e.substr(0, eq));
            else
                vars[e.substr(0, eq)] = e.substr(eq + 1);
        }
        std::vector<std::string> out;
        for (const auto& [k, v] : vars)
            out.push_back(k + "=" + v);
        return out;
    }

    const std::filesystem::path& dir() const { return dir_.path(); }

    ~DesktopSession() {
        stop_child(openbox_pid_);
        stop_child(keyring_pid_);
        stop_child(bus_pid_);
        stop_child(xvfb_pid_);
    }

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

private:
    DesktopSession() {
        const char* path = std::getenv("PATH");
        path_ = path ? path : "/usr/bin:/bin";
        std::filesystem::create_directories(home_ / "runtime");
        std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
        error_ = start_xvfb();
        if (error_.empty())
            error_ = start_bus();
        if (error_.empty())
            error_ = start_keyring();
        if (error_.empty())
            error_ = start_openbox();
    }

    // Reads one line from a pipe with a time limit.
    static std::string read_line(int fd, int seconds) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < end) {
            char c = 0;
            const ssize_t n = ::read(fd, &c, 1);
            if (n == 1) {
                if (c == '\n')
                    return line;
                line.push_back(c);
            } else if (n == 0) {
                return line;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return line;
    }

    std::string start_xvfb() {
        int out[2];
        if (::pipe(out) != 0)
            return "pipe failed";
        xvfb_pid_ = spawn_child({"Xvfb", "-displayfd", std::to_string(out[1]), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-noreset"},
                                env(), dir_ / "xvfb.log", -1, -1, std::nullopt, out[1]);
        ::close(out[1]);
        const std::string number = read_line(out[0], 20);
        ::close(out[0]);
        if (number.empty())
            return "Xvfb did not start:\n" + slurp(dir_ / "xvfb.log");
        display_ = ":" + number;
        return {};
    }

    std::string start_bus() {
        const auto config = dir_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (home_ / "runtime" / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return "pipe failed";
        bus_pid_ = spawn_child({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}, env(),
                               dir_ / "dbus.log", -1, out[1]);
        ::close(out[1]);
        address_ = read_line(out[0], 20);
        ::close(out[0]);
        if (address_.empty())
            return "the private session bus did not start:\n" + slurp(dir_ / "dbus.log");
        return {};
    }

    std::string start_keyring() {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return "pipe failed";
        keyring_pid_ = spawn_child({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env(),
                                   dir_ / "keyring.log", in[0]);
        ::close(in[0]);
        [[maybe_unused]] const ssize_t n = ::write(in[1], "kesra-test-keyring", 18);
        ::close(in[1]);
        // The keyring is ready once it owns its name; the program's set-up waits for the rest.
        if (eventually([&] { return name_owned(); }))
            return {};
        return "gnome-keyring-daemon did not come up:\n" + slurp(dir_ / "keyring.log");
    }

    bool name_owned() const {
        const pid_t pid = spawn_child({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                       "string:org.freedesktop.secrets"},
                                      env(), dir_ / "probe.log");
        const auto status = wait_child(pid, std::chrono::seconds(5));
        const std::string out = slurp(dir_ / "probe.log");
        std::filesystem::remove(dir_ / "probe.log");
        return status == 0 && out.find("boolean true") != std::string::npos;
    }

    std::string start_openbox() {
        const auto ready = dir_ / "openbox.ready";
        openbox_pid_ = spawn_child({"openbox", "--sm-disable", "--startup", "touch " + ready.string()}, env(),
                                   dir_ / "openbox.log");
        // Windows made before the window manager runs would miss their focus and frames.
        bool ended = false;
        eventually([&] {
            if (std::filesystem::exists(ready))
                return true;
            ended = wait_child(openbox_pid_, std::chrono::milliseconds(0)).has_value();
            return ended;
        });
        if (!ended && std::filesystem::exists(ready))
            return {};
        return "openbox did not start:\n" + slurp(dir_ / "openbox.log");
    }

    TempDir dir_;
    std::filesystem::path home_ = dir_ / "home";
    std::string path_;
    std::string display_;
    std::string address_;
    std::string error_;
    pid_t xvfb_pid_ = -1;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    pid_t openbox_pid_ = -1;
};

// One run of the test build of the program on the shared desktop, with its own data folder.
class DesktopApp {
public:
    struct Options {
        std::string scenario = "ready";
        std::vector<std::string> args{};
        std::vector<std::string> env{};
        // Portable: the program looks beside a fake APPIMAGE with portable.ini, its data in
        // KesraZipData there. Otherwise KESRAZIP_DATA_DIR names a fresh folder (installed mode).
        bool portable = false;
        std::filesystem::path program = KESRA_DESKTOP_PROBE;
        std::optional<std::filesystem::path> cwd{};
        // Installed mode: this data folder instead of a fresh one (a restart of an earlier run).
        std::optional<std::filesystem::path> data_dir{};
        // Files written into the data folder before the start, by relative path.
        std::vector<std::pair<std::string, std::string>> data_files{};
    };

    explicit DesktopApp(Options options) : options_(std::move(options)) {
        data_ = options_.portable ? dir_ / "KesraZipData" : options_.data_dir.value_or(dir_ / "data");
        report_ = dir_ / "report.jsonl";
        for (const auto& [rel, content] : options_.data_files) {
            std::filesystem::create_directories((data_ / rel).parent_path());
            std::ofstream(data_ / rel, std::ios::binary) << content;
        }
        control_ = dir_ / "control.jsonl";
        std::vector<std::string> argv{options_.program.string()};
        argv.insert(argv.end(), options_.args.begin(), options_.args.end());
        std::vector<std::string> extra{"KESRA_TEST_SCENARIO=" + options_.scenario, "KESRA_TEST_REPORT=" + report_.string(),
                                       "KESRA_TEST_CONTROL=" + control_.string(), "KESRA_SHELL_CONSOLE=1"};
        if (options_.portable) {
            dir_.write("portable.ini", "");
            extra.push_back("APPIMAGE=" + (dir_ / "Kesra-ZIP.AppImage").string());
        } else {
            // A start given another instance's folder (a second start) reaches that instance.
            const std::string chosen = "KESRAZIP_DATA_DIR=";
            const auto given = std::find_if(options_.env.begin(), options_.env.end(),
                                            [&](const std::string& e) { return e.starts_with(chosen); });
            if (given != options_.env.end())
                data_ = given->substr(chosen.size());
            else
                extra.push_back(chosen + data_.string());
        }
        extra.insert(extra.end(), options_.env.begin(), options_.env.end());
        pid_ = spawn_child(argv, DesktopSession::shared().env(extra), dir_ / "app.log", -1, -1, options_.cwd);
    }
    ~DesktopApp() { stop_child(pid_); }
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    pid_t pid() const { return pid_; }
    const std::filesystem::path& data() const { return data_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& report_file() const { return report_; }
    std::string output() const { return slurp(dir_ / "app.log"); }
    std::string process_log() const { return slurp(data_ / "logs" / "process.log"); }

    std::vector<nlohmann::json> reports() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(report_));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }

    // The first report of the scenario within the time, or null.
    nlohmann::json wait_report(std::string_view scenario, std::chrono::seconds within = std::chrono::seconds(30)) const {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            for (auto& r : reports()) {
                if (r.is_object() && r.value("scenario", "") == scenario)
                    return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }

    // Waits until the process log holds the text.
    bool wait_log(std::string_view text, std::chrono::seconds within = std::chrono::seconds(30)) const {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (process_log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::optional<int> wait_exit(std::chrono::seconds within) {
        auto status = wait_child(pid_, within);
        if (status)
            pid_ = -1;
        return status;
    }

    // Ends the program at once, as a crash would.
    void kill_now() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        (void)wait_child(pid_, std::chrono::seconds(30));
        pid_ = -1;
    }

    struct Call {
        std::string label = "main";
        // "page": the test page of that window invokes it; "direct": the program runs it as if
        // that window had (no page needed).
        std::string via = "direct";
        std::chrono::seconds within = std::chrono::seconds(30);
    };

    // The answer {"ok", "value" or "error"} of an invoke call, or null when none came in time.
    nlohmann::json invoke(std::string_view command, nlohmann::json args, const Call& how) {
        nlohmann::json r = invoke_as_sent(command, std::move(args), how);
        if (r.is_object())
            r.erase("text");
        return r;
    }
    // The same with "text", the reply exactly as the program sent it (direct calls only).
    nlohmann::json invoke_as_sent(std::string_view command, nlohmann::json args, const Call& how) {
        const int n = ++calls_;
        const nlohmann::json line{{"n", n}, {"cmd", command}, {"args", std::move(args)}, {"label", how.label},
                                  {"via", how.via}};
        std::ofstream(control_, std::ios::app) << line.dump() << '\n';
        const auto end = std::chrono::steady_clock::now() + how.within;
        while (std::chrono::steady_clock::now() < end) {
            for (auto& r : reports()) {
                if (r.is_object() && r.value("scenario", "") == "reply" && r["data"].value("n", 0) == n)
                    return r["data"];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }
    nlohmann::json invoke(std::string_view command, nlohmann::json args = nlohmann::json::object()) {
        return invoke(command, std::move(args), Call{});
    }
    // The value of a call that must succeed, or null.
    nlohmann::json value(std::string_view command, nlohmann::json args = nlohmann::json::object()) {
        nlohmann::json r = invoke(command, std::move(args));
        return r.is_object() && r.value("ok", false) ? r["value"] : nlohmann::json(nullptr);
    }

    // Every job event the test page of the window recorded, in arrival order: {"event", "payload", "t"}.
    std::vector<nlohmann::json> events(std::string_view label = "main") const {
        std::vector<nlohmann::json> out;
        for (auto& r : reports()) {
            if (r.is_object() && r.value("scenario", "") == "events" && r.value("label", "") == label) {
                for (auto& e : r["data"])
                    out.push_back(e);
            }
        }
        return out;
    }

    // Waits until the window's events satisfy `done`; the events then.
    template <class Done>
    std::vector<nlohmann::json> wait_events(Done done, std::chrono::seconds within = std::chrono::seconds(30),
                                            std::string_view label = "main") const {
        const auto end = std::chrono::steady_clock::now() + within;
        auto seen = events(label);
        while (!done(seen) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            seen = events(label);
        }
        return seen;
    }

private:
    Options options_;
    TempDir dir_;
    std::filesystem::path data_;
    std::filesystem::path report_;
    std::filesystem::path control_;
    int calls_ = 0;
    pid_t pid_ = -1;
};

// The clipboard's text on the test desktop, read with xclip; or what it gives for another target
// ("TARGETS": the list of them, one a line).
inline std::string clipboard_text(const std::string& target = {}) {
    TempDir dir;
    const int out = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<std::string> argv{"xclip", "-o", "-selection", "clipboard"};
    if (!target.empty())
        argv.insert(argv.end(), {"-t", target});
    const pid_t pid = spawn_child(argv, DesktopSession::shared().env(), dir.path() / "err", -1, out);
    ::close(out);
    (void)wait_child(pid, std::chrono::seconds(10));
    return slurp(dir.path() / "out");
}

} // namespace kesra::test
