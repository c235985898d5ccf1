// A fake D-Bus service, one of the python scripts beside this header, on a bus no real service of
// that name runs on: it takes the name, records every call as one JSON line (a first "ready" line
// once it owns the name), and with `silent` never answers. It stops with the object, by its pid.
#pragma once

#include <sstream>
#include <string_view>

#include "support/desktop_session.hpp"

namespace kesra::test {

class FakeBusService {
public:
    FakeBusService(const char* script, const std::vector<std::string>& env, bool silent) {
        // Debian's python, which has python3-dbus and python3-gi, whatever else PATH offers.
        std::vector<std::string> argv{"/usr/bin/python3", script, "--log", log().string()};
        if (silent)
            argv.push_back("--silent");
        pid_ = spawn_child(argv, env, dir_.path() / "service.log");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FakeBusService() { stop_child(pid_); }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool ready() const { return !calls().empty(); }
    // What the script wrote to its standard streams.
    std::string output() const { return slurp(dir_.path() / "service.log"); }
    std::filesystem::path log() const { return dir_.path() / "calls.jsonl"; }

    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(log()));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }

    // The calls of the method, once there are at least `count` of them or the time is up.
    std::vector<nlohmann::json> calls_of(std::string_view method, std::size_t count,
                                         std::chrono::seconds within) const {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            std::vector<nlohmann::json> out;
            for (auto& c : calls()) {
                if (c.is_object() && c.value("method", "") == method)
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
