// The layout of an installer package: for every row of its File table the path the file has
// below the installation root (from the Directory, Component and File tables, made safe by the
// entry-name rules), the package's cabinets from its Media table, the folder where external
// cabinets lie and the declared total. Nothing is written here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/msi/package.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"

namespace kesra::extract {

struct MsiLayout {
    std::unique_ptr<msi::TableSource> package;          // open, for the cabinets stored inside it
    std::vector<std::string> cabinets;                  // "#name": a stream; else a file in `folder`
    std::filesystem::path folder;                       // the package's folder; empty for a bare name
    std::unordered_map<std::string, std::string> files; // File key -> safe relative path
    std::uint64_t total_size = 0;                       // the positive FileSize values added up
};

// IO_ERROR when the file cannot be opened; CORRUPT_ARCHIVE (damaged) for a package or table that
// cannot be read; TOO_MANY_ENTRIES {count, exact} when there are more File rows than `max_entries`
// and the reporter's confirm_many says no; the UNSAFE_ARCHIVE of the first refused name.
Result<MsiLayout> msi_read_layout(const std::filesystem::path& path, std::uint64_t max_entries, bool tidy,
                                  JobReporter& reporter);

// The same over a package already open, or another source of its tables; external cabinets lie in
// `cabinet_folder`.
Result<MsiLayout> msi_layout_of(std::unique_ptr<msi::TableSource> package, std::filesystem::path cabinet_folder,
                                std::uint64_t max_entries, bool tidy, JobReporter& reporter);

} // namespace kesra::extract
