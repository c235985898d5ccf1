// Where a compress job's finished archive goes, and the move of its temporary file to that final
// name: the exact path the user chose, or the first free name the name template gives in a folder.
// The move never replaces anything that exists at that moment, a dangling link included, and the
// job's journal names every target before the move is tried.
// Not for: expanding templates or numbering names (naming.hpp), writing or verifying the archive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "kesra/journal.hpp"
#include "kesra/output_names.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The archive must get exactly this path.
struct OutputExact {
    std::filesystem::path path;
};

// The archive goes into `folder` under the first free name from `name_template` (blank: "{name}").
struct OutputFolder {
    std::filesystem::path folder;
    std::string name_template;
};

using OutputPlace = std::variant<OutputExact, OutputFolder>;

// Moves the finished temporary archive to its final name and returns that name. `context` holds
// the template's values; its hash is set here from `sha256`. Before every attempt the journal is
// told the target with the SHA-256, fingerprint and verified flag. An exact path gets one attempt
// (OUTPUT_EXISTS when taken); a template up to 8, each skipping the names taken by then (INTERNAL
// "could not find a free output file name" after that). Other failures: IO_ERROR. On success the
// folder is synced so that the name survives a crash; on failure the temporary file is removed.
Result<std::filesystem::path> compress_free_output_name(const std::filesystem::path& temp_file,
                                                        const OutputPlace& place, NameContext context,
                                                        std::string_view sha256, std::string_view fingerprint,
                                                        bool verified, JournalGuard& journal);

} // namespace kesra
