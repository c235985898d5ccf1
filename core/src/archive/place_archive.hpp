// The move of a finished archive to its final name, with the step run before each attempt passed
// in; compress_free_output_name passes the journal update.
#pragma once

#include <filesystem>
#include <functional>

#include "kesra/compress_output_name.hpp"
#include "kesra/output_names.hpp"
#include "util/atomic_file.hpp"

namespace kesra::archive {

Result<std::filesystem::path> place_archive(const std::filesystem::path& temp_file, const OutputPlace& place,
                                            NameContext context,
                                            const std::function<void(const std::filesystem::path&)>& before_move);
// The same with the temporary file's own moves (see naming_free_output_name).
Result<std::filesystem::path> place_archive(const OutputMove& move, const std::function<void()>& drop,
                                            const OutputPlace& place, NameContext context,
                                            const std::function<void(const std::filesystem::path&)>& before_move);

// compress_free_output_name for a temporary file still open in its folder: every move and the
// removal on failure go through the folder handle it was made in.
Result<std::filesystem::path> compress_place_temp(util::TempFile& temp, const OutputPlace& place, NameContext context,
                                                  std::string_view sha256, std::string_view fingerprint,
                                                  bool verified, JournalGuard& journal);

} // namespace kesra::archive
