// A home Trash of the test process's own. GIO fixes HOME and XDG_DATA_HOME at its first use in a
// process, so every test that reaches the Trash points both at one temporary folder per process:
// no test may reach the user's own Trash.
#pragma once

#include <filesystem>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

// The process's one folder for HOME and XDG_DATA_HOME.
inline const TempDir& trash_home() {
    static const TempDir dir;
    return dir;
}

// While it lives, HOME and XDG_DATA_HOME point into trash_home(), where the home Trash is not made yet.
class PrivateTrash {
public:
    PrivateTrash() {
        env_.set("HOME", (trash_home() / "home").string());
        env_.set("XDG_DATA_HOME", (trash_home() / "data").string());
        std::filesystem::create_directories(trash_home() / "home");
        std::filesystem::remove_all(trash_home() / "data");
    }

    // The home Trash as the freedesktop rules find it.
    static std::filesystem::path folder() { return trash_home() / "data" / "Trash"; }

private:
    EnvGuard env_;
};

} // namespace kesra::test
