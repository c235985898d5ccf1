// Where the data directory is (ledger, settings, work/, logs/) and whether the program runs
// portable, with its data beside the program. Nothing here creates the folder.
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

// The same rule with the program's own path given (the running executable for the above);
// nullopt when it is unknown. APPIMAGE, when set, still wins over it.
Result<DataDir> data_dir_resolve_for(const std::optional<std::filesystem::path>& program);

// The data directory without portable detection.
Result<std::filesystem::path> data_dir();

} // namespace kesra
