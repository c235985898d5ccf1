// Where the data directory is (ledger, settings, work/, logs/) and whether the program runs
// portable, with its data beside the program, and the creation of that folder and its subfolders.
#pragma once

#include <filesystem>
#include <optional>

#include "kesra/result.hpp"

namespace kesra {

struct DataDir {
    std::filesystem::path path;
    bool portable = false;
};

// KESRAZIP_DATA_DIR, else KesraZipData beside the program when portable.ini lies there,
// else KesraZip in the per-user data folder.
Result<DataDir> data_dir_resolve();

// KesraZip in the per-user data folder ($XDG_DATA_HOME, else ~/.local/share), whatever the
// environment override says.
Result<std::filesystem::path> user_data_dir();

// The same rule with the program's own path given (the running executable for the above);
// nullopt when it is unknown. APPIMAGE, when set, still wins over it.
Result<DataDir> data_dir_resolve_for(const std::optional<std::filesystem::path>& program);

// The data directory without portable detection.
Result<std::filesystem::path> data_dir();

// Creates a folder with every missing parent, each with mode 0700 (they hold the ledger, journals
// and logs). Folders that exist keep their mode. Io when a part cannot be made or is no folder.
Status data_dir_create(const std::filesystem::path& folder);

} // namespace kesra
