// Internals of opening the ledger that tests reach directly.
#pragma once

#include <filesystem>
#include <string>

namespace kesra::ledger {

// The first free name "ledger-premigrate-v<version>-<time>.db" in the folder, then the same with
// "-2", "-3" ... before ".db".
std::filesystem::path premigrate_copy_path(const std::filesystem::path& folder, int version,
                                           const std::string& time_text);

} // namespace kesra::ledger
