// The user's own automatic-backup settings, written into settings.json as the settings page does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "kesra/ledger.hpp"
#include "kesra/settings.hpp"

namespace kesra::test {

// Backups into `folder` (none: off), keeping the newest `keep`; a refused write fails the test.
inline void set_auto_backup(const std::filesystem::path& data, Ledger& ledger,
                            std::optional<std::filesystem::path> folder, std::uint32_t keep) {
    const Status st = settings_update(
        data, ledger.settings_cache(),
        [&](Settings& s) -> Status {
            s.backup.auto_dir = folder;
            s.backup.keep = keep;
            return ok_status();
        },
        MachinePolicy{});
    ASSERT_TRUE(st.ok()) << st.error().message();
}

} // namespace kesra::test
