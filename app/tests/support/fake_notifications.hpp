// The fake notification service (fake_notifications.py) on the window tests' private bus: it
// takes the service's name, records every call, and with `silent` never answers.
#pragma once

#include <sstream>

#include "support/desktop_session.hpp"

namespace kesra::test {

class FakeNotifications {
public:
    explicit FakeNotifications(bool silent) {
        // Debian's python, which has python3-dbus and python3-gi, whatever else PATH offers.
        std::vector<std::string> argv{"/usr/bin/python3", KESRA_FAKE_NOTIFICATIONS, "--log", log().string()};
        if (silent)
            argv.push_back("--silent");
        pid_ = spawn_child(argv, DesktopSession::shared().env(), dir_.path() / "service.log");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (calls().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FakeNotifications() { stop_child(pid_); }

    std::filesystem::path log() const { return dir_.path() / "calls.jsonl"; }
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(log()));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }

    // The Notify calls, once there are at least `count` of them or the time is up.
    std::vector<nlohmann::json> notifies(std::size_t count = 0,
                                         std::chrono::seconds within = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            std::vector<nlohmann::json> out;
            for (auto& c : calls()) {
                if (c.is_object() && c.value("method", "") == "Notify")
                    out.push_back(std::move(c));
            }
            if (out.size() >= count || std::chrono::steady_clock::now() > end)
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

} // namespace kesra::test
