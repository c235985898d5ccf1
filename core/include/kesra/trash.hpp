// The Trash that purged originals go to: the interface the jobs are handed, and the freedesktop
// home Trash that both programs pass in. Not for the checks a purge makes first (purge.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "kesra/result.hpp"

namespace kesra {

// Why a purge kept the originals: a reason code and a message for the user.
struct PurgeReason {
    std::string code;
    std::string message;
    bool operator==(const PurgeReason&) const = default;
};

// The reasons the Trash itself gives.
inline constexpr const char* kPurgeRecycleBinUnknown = "RECYCLE_BIN_UNKNOWN";
inline constexpr const char* kPurgeOtherFilesystem = "OTHER_FILESYSTEM";
inline constexpr const char* kPurgeTrashFailed = "TRASH_FAILED";

// The Trash a job's originals go to.
class RecycleBin {
public:
    virtual ~RecycleBin() = default;
    // Whether the items can go to the Trash without crossing devices: nullopt, or the reason not.
    virtual std::optional<PurgeReason> trash_preflight(std::span<const std::filesystem::path> items) = 0;
    // Moves each item, folders with everything in them; stops at the first failure.
    virtual Status trash_move(std::span<const std::filesystem::path> items) = 0;
};

// The freedesktop home Trash ($XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash), filled
// through GIO. An item on another device than the Trash is refused, never copied across.
class FreedesktopTrash final : public RecycleBin {
public:
    std::optional<PurgeReason> trash_preflight(std::span<const std::filesystem::path> items) override;
    // IO_ERROR with GIO's description of the failure. Also refuses, before touching anything,
    // when GIO would not put an item into the home Trash that the environment names now (GIO
    // fixes its idea of the data folder at its first use in a process).
    Status trash_move(std::span<const std::filesystem::path> items) override;
};

// The home Trash folder the environment names; nullopt when neither a non-empty XDG_DATA_HOME
// nor a non-empty HOME is set.
std::optional<std::filesystem::path> home_trash_folder();

} // namespace kesra
