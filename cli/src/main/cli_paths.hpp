// Paths the user named, made absolute for the record and for what the program prints.
#pragma once

#include <filesystem>

namespace kesra::cli {

// Absolute without resolving links (recovery, the journal and the record's readers may work from
// another folder), and without the "." parts a relative name brings ("docs/./memo.pdf" for
// "memo.pdf" in docs): dropping them never changes which file is meant, unlike "..", which stays.
std::filesystem::path absolute_path(const std::filesystem::path& p);

} // namespace kesra::cli
