// A private session bus of one test (dbus-daemon with a configuration of our own, so nothing is
// started by activation) and the fake file manager (fake_file_manager.py) on it: it takes the
// file manager's name, records every call, and with `silent` never answers. Both stop with the
// objects, by their pids.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "support/desktop_session.hpp"

namespace kesra::test {

class PrivateBus {
public:
    PrivateBus() {
        const auto config = dir_.write(
            "bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:path=" +
                            (dir_.path() / "bus").string() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>\n");
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = spawn_child({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}, env({}),
                           dir_.path() / "dbus.log", -1, out[1]);
        ::close(out[1]);
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < end) {
            char c = 0;
            const ssize_t n = ::read(out[0], &c, 1);
            if (n == 1 && c == '\n')
                break;
            if (n == 1)
                line.push_back(c);
            else if (n == 0)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(out[0]);
        address_ = line;
    }
    ~PrivateBus() { stop_child(pid_); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus did not start; its log says why.
    const std::string& address() const { return address_; }
    std::string log() const { return slurp(dir_.path() / "dbus.log"); }

    // The environment of a client of this bus.
    std::vector<std::string> env(const std::vector<std::string>& extra) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> out{"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                     "HOME=" + dir_.path().string(), "LANG=C.UTF-8"};
        if (!address_.empty())
            out.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

private:
    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
};

class FakeFileManager {
public:
    FakeFileManager(const PrivateBus& bus, bool silent) {
        // Debian's python, which has python3-dbus and python3-gi, whatever else PATH offers.
        std::vector<std::string> argv{"/usr/bin/python3", KESRA_FAKE_FILE_MANAGER, "--log", log().string()};
        if (silent)
            argv.push_back("--silent");
        pid_ = spawn_child(argv, bus.env({}), dir_.path() / "service.log");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (calls().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FakeFileManager() { stop_child(pid_); }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    bool ready() const { return !calls().empty(); }
    std::string output() const { return slurp(dir_.path() / "service.log"); }
    std::filesystem::path log() const { return dir_.path() / "calls.jsonl"; }

    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(log()));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }

    // The ShowItems calls, once there is at least one or the time is up.
    std::vector<nlohmann::json> show_items(std::chrono::seconds within = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            std::vector<nlohmann::json> out;
            for (auto& c : calls()) {
                if (c.is_object() && c.value("method", "") == "ShowItems")
                    out.push_back(std::move(c));
            }
            if (!out.empty() || std::chrono::steady_clock::now() > end)
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

} // namespace kesra::test
