// The table of contents of a ZIP (also self-extracting), 7z or RAR archive, read without
// extracting anything: the first 5000 entries with their displayable names, sizes and encryption,
// the full count, and whether the names themselves are encrypted. The format is detected by the
// caller (archive_detect.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/archive_format.hpp"
#include "kesra/result.hpp"

namespace kesra {

inline constexpr std::size_t kListingMaxEntries = 5000;

struct ListingEntry {
    std::string path;                  // listing_entry_name of the decoded name
    std::optional<std::uint64_t> size; // none for folders and for RAR members of unknown size
    bool is_dir = false;
    bool encrypted = false;
    bool operator==(const ListingEntry&) const = default;
};

struct ArchiveListing {
    ArchiveFormat format = ArchiveFormat::zip;
    std::uint64_t total = 0;           // every entry found, also beyond the kept ones
    std::vector<ListingEntry> entries; // the first kListingMaxEntries, in the archive's order
    bool truncated = false;
    bool names_hidden = false; // encrypted names: no entries, total 0
    bool encrypted = false;    // a kept entry is encrypted, or the names are hidden
    std::uint64_t skipped = 0; // ZIP central-directory records that could not be read, left out
};

// Lists the archive at `path`, detected as `format`. UNSUPPORTED_FORMAT for any format but zip,
// zip_sfx, seven_zip and rar; IO_ERROR when the file cannot be opened; CORRUPT_ARCHIVE (damaged)
// when the reader refuses it or stops abnormally. Only the directory structures are read.
Result<ArchiveListing> archive_listing_read(const std::filesystem::path& path, ArchiveFormat format);

// {"format", "total", "entries": [{"path", "size", "is_dir", "encrypted"}], "truncated",
// "names_hidden", "encrypted", "skipped"}
nlohmann::ordered_json archive_listing_to_json(const ArchiveListing& listing);

} // namespace kesra
