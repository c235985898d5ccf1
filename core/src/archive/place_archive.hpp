// The move of a finished archive to its final name, with the step run before each attempt passed
// in; compress_free_output_name passes the journal update.
#pragma once

#include <filesystem>
#include <functional>

#include "kesra/compress_output_name.hpp"

namespace kesra::archive {

Result<std::filesystem::path> place_archive(const std::filesystem::path& temp_file, const OutputPlace& place,
                                            NameContext context,
                                            const std::function<void(const std::filesystem::path&)>& before_move);

} // namespace kesra::archive
