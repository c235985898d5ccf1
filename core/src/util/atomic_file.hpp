// Writing a file atomically: a temporary ".kesrazip-XXXXXX.part" file created exclusively in the
// target's folder, written, fsynced and renamed into place, with or without replacing the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "kesra/result.hpp"

namespace kesra::util {

enum class RenameMode : std::uint8_t { no_replace, replace };

// The folder a temporary file for `target` belongs in: the target's parent, or the working
// directory when it has none; relative folders are made absolute.
Result<std::filesystem::path> temp_folder_for(const std::filesystem::path& target);

// An open temporary file; removed when the object goes away unless it was moved into place.
class TempFile {
public:
    // Up to 65,536 names are tried; Io "too many temporary files exist" when all exist.
    static Result<TempFile> create(const std::filesystem::path& folder, unsigned mode = 0666);

    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

    // Writes every byte, then fsyncs (retrying interrupted calls) and closes the file.
    Status write_and_sync(std::span<const std::uint8_t> bytes);
    // Renames the written file to `target`. no_replace fails with OutputExists when the target
    // exists. The folder is fsynced afterwards so that the new name survives a crash.
    Status commit(const std::filesystem::path& target, RenameMode mode);

private:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void discard() noexcept;

    int fd_ = -1;
    std::filesystem::path path_;
    bool placed_ = false;
};

} // namespace kesra::util
