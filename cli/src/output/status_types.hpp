// The values of other subsystems that the printers read and that have no core type yet: the
// computed app-lock state and the report of moving originals to the Trash. Plain data, filled by
// the command handlers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesra::cli {

enum class LockMethod : std::uint8_t { none, os, passcode };

struct LockStatus {
    bool on = false;
    LockMethod method = LockMethod::none;
    bool required = false; // a policy requires the lock
};

struct PurgeReason {
    std::string code;
    std::string message;
};

struct PurgeReport {
    bool done = false;
    std::vector<std::filesystem::path> trashed;
    std::vector<std::filesystem::path> kept;
    std::optional<PurgeReason> reason;
    std::optional<std::filesystem::path> snapshot;
};

} // namespace kesra::cli
