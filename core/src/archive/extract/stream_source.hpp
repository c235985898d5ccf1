// What the tar and compressed-stream source shares with its tests: the names it gives a single
// decompressed stream.
#pragma once

#include <filesystem>
#include <string>

namespace kesra::extract {

// The name of a single stream once its compression is removed: "backup.tar.gz" -> "backup.tar",
// "Photos.TGZ" -> "Photos.tar", "notes.txt" -> "notes", ".gz" -> "extracted". Never fails.
std::string stream_output_name(const std::filesystem::path& archive);

// The folder name for the placing step: the output name without a final ".tar".
std::string stream_base_name(const std::string& output_name);

} // namespace kesra::extract
