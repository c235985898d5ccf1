// "What is this file?" for one path: the file's content read under fixed budgets (its magic,
// the ZIP central directory, compound-file and ZIP container rules, the signature detector and text
// kinds) and its name, never the ledger. The answer carries the format, how sure it is, the guide
// and the warnings (executable, extension mismatch, macros, double extension).
#pragma once

#include <filesystem>

#include "kesra/identification.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The identification of a regular file. Io when it cannot be opened or read, a folder, FIFO or
// device included; a content that is merely not recognised is an answer, never an error.
Result<Identification> identify_file(const std::filesystem::path& path);

} // namespace kesra
