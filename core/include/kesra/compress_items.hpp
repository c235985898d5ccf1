// The items of a "compress each" request (one ZIP per item) and the display form of entry names
// in an archive listing. Not for walking the items' contents: the compress job does that.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/result.hpp"

namespace kesra {

// One folder stands for its entries (without the system's own ".kesrazip-" temporary files),
// sorted in byte order; any other input list stands for itself, repeated paths dropped.
// INVALID_ARGUMENT for no input, an empty folder or more than 1000 items; IO_ERROR when the
// one folder cannot be listed.
Result<std::vector<std::filesystem::path>> collect_each_items(std::span<const std::filesystem::path> inputs);

// The entry name without trailing "/", in Unicode normalisation form C, with control and
// invisible characters escaped. Never fails.
std::string listing_entry_name(std::string_view name);

} // namespace kesra
