// Writing the members of one cabinet through the sink: under their own names made safe (a plain
// .cab), or under the install paths of an installer package's layout, passing over members the
// layout does not name. Each member is written with its own data, also where two share a name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "archive/cab/reader.hpp"
#include "archive/extract/sink.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"

namespace kesra::extract {

using MsiFiles = std::unordered_map<std::string, std::string>; // File key -> safe relative path

// The number of members written. Faults of the cabinet are CORRUPT_ARCHIVE (damaged) with the
// reader's message; refused names and the sink's errors end the call unchanged.
Result<std::uint64_t> cab_extract_members(cab::ByteSource& source, const MsiFiles* msi_files, ExtractSink& sink,
                                          bool tidy, const CancelFlag& cancel);

} // namespace kesra::extract
