// The small checks around sending an archive to its source: whether a file of unknown kind still
// ends like a ZIP, the error for a file with no archive structure, completing such an error with
// what the file really is, and whether an enabled outside tool may read a format.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "kesra/archive_format.hpp"
#include "kesra/identification.hpp"
#include "kesra/result.hpp"
#include "kesra/settings.hpp"

namespace kesra {

// The end-of-central-directory signature anywhere in the last 65,558 bytes of the open file.
// IO_ERROR when it cannot be positioned or read.
Result<bool> zip_tail_has_eocd(int fd);

// UNSUPPORTED_ARCHIVE, unrecognized, "no archive structure found".
CoreError archive_kind_text();

// Tells what a file is: the "What is this file?" answer for a path.
using FileIdentifier = std::function<Result<Identification>(const std::filesystem::path&)>;

// An UNSUPPORTED_ARCHIVE error of reason unrecognized and no identification gets the file's
// identification and " (identified as <name>)" at the end of its message; any other error, or a
// file that cannot be identified, comes back unchanged. A file identified as an archive or a
// compressed file of a format outside the format catalogue (cpio, ar, WIM, XAR, lz4) is a format
// we do not read: UNSUPPORTED_FORMAT naming it ("unsupported format: cpio (archive)").
CoreError explain_unsupported_archive(CoreError error, const std::filesystem::path& archive,
                                      const FileIdentifier& identify);

// Whether the record's tool is among the tools the format's catalogue row lists.
bool tool_supports_format(const ToolRecord* record, ArchiveFormat format);

} // namespace kesra
