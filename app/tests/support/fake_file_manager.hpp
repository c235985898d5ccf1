// A private session bus of one test (dbus-daemon with a configuration of our own, so nothing is
// started by activation) and the fake file manager (fake_file_manager.py) on it: it takes the
// file manager's name, records every call, and with `silent` never answers. Both stop with the
// objects, by their pids.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "support/fake_bus_service.hpp"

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

class FakeFileManager : public FakeBusService {
public:
    FakeFileManager(const PrivateBus& bus, bool silent)
        : FakeBusService(KESRA_FAKE_FILE_MANAGER, bus.env({}), silent) {}

    // The ShowItems calls, once there is one or the time is up.
    std::vector<nlohmann::json> show_items(std::chrono::seconds within = std::chrono::seconds(10)) const {
        return calls_of("ShowItems", 1, within);
    }
};

} // namespace kesra::test
