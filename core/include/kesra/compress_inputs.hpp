// The inputs of a compress job: the walk that turns the user's files and folders into one flat,
// ordered list of archive entries (names in NFC, collisions refused, links and special files
// skipped with warnings), the InputSource interface through which the ZIP builder, the archive
// record and the purge read it, and the labels made from the inputs. Not for writing archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/i18n.hpp"
#include "kesra/result.hpp"

namespace kesra {

// A modification time: seconds and nanoseconds since the Unix epoch.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// One entry of the archive to be written.
struct InputEntry {
    std::string name;                 // components joined with "/", NFC, no trailing "/"
    std::optional<FileTime> modified; // from the file system; none when it gave none
    std::uint64_t size = 0;           // at walk time; 0 for a folder
    std::size_t source_index = 0;     // into the set's sources
    bool is_dir = false;
};

// A read-only reader over one entry's source file.
class SourceReader {
public:
    SourceReader() = default;
    explicit SourceReader(int fd) : fd_(fd) {}
    ~SourceReader();
    SourceReader(SourceReader&& o) noexcept;
    SourceReader& operator=(SourceReader&& o) noexcept;
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Up to out.size() bytes; 0 at the end of the file. A failed read is IO_ERROR.
    Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    int fd_ = -1;
};

// The source file of each entry: the bytes of every path in one buffer, since a walk of many small
// files would otherwise hold a std::filesystem::path (with its parsed components) per entry.
class SourcePaths {
public:
    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    // The path's bytes as the file system has them.
    std::string_view operator[](std::size_t i) const;
    // The same, NUL-terminated for system calls.
    const char* c_str(std::size_t i) const { return bytes_.data() + starts_[i]; }
    std::filesystem::path path(std::size_t i) const { return std::filesystem::path(std::string((*this)[i])); }

    void push_back(std::string_view path);
    // Gives back what growing left over; for a list that is complete.
    void shrink_to_fit();

private:
    std::string bytes_;               // every path followed by a NUL
    std::vector<std::size_t> starts_; // where each path begins in bytes_
};

struct InputPaths {
    std::span<const std::filesystem::path> roots; // the inputs as given
    const SourcePaths& sources;                   // one per entry
};

// How the later steps of a job read its inputs.
class InputSource {
public:
    virtual ~InputSource() = default;

    virtual std::span<const InputEntry> entries() const = 0;
    // Opens the entry's source file read-only; IO_ERROR with the system's error.
    virtual Result<SourceReader> open_entry(const InputEntry& entry) const = 0;
    virtual std::span<const std::string> warnings() const = 0;
    // Every root in display form (invalid UTF-8 replaced), joined with "; ".
    virtual std::string describe() const = 0;
    // naming_multi_label of the roots in the language given.
    virtual std::string label(Language lang) const = 0;
    // input_parent_name of the roots.
    virtual std::string parent_name() const = 0;
    // The roots and the sources; none for a source not made of local files.
    virtual std::optional<InputPaths> paths() const = 0;
};

namespace detail {
class InputWalk;
}

// What one walk produced; not changed afterwards.
class InputSet final : public InputSource {
public:
    std::span<const std::filesystem::path> roots() const { return roots_; }
    const SourcePaths& sources() const { return sources_; }

    std::span<const InputEntry> entries() const override { return entries_; }
    Result<SourceReader> open_entry(const InputEntry& entry) const override;
    std::span<const std::string> warnings() const override { return warnings_; }
    std::string describe() const override;
    std::string label(Language lang) const override;
    std::string parent_name() const override;
    std::optional<InputPaths> paths() const override { return InputPaths{roots_, sources_}; }

private:
    friend class detail::InputWalk;

    std::vector<std::filesystem::path> roots_;
    std::vector<InputEntry> entries_;
    SourcePaths sources_;
    std::vector<std::string> warnings_;
};

// Walks the inputs in the given order: a file gives one entry; a folder gives itself and then,
// depth first in the file system's listing order, everything inside it, each folder before its
// contents. Links inside folders and special files are skipped with a warning; an input that is
// a link, an unusable name, a name collision (ignoring case and normalization) or an unreadable
// folder fails the whole walk.
Result<InputSet> source_walk_inputs(std::span<const std::filesystem::path> inputs);

// The label of a group of inputs: the first input's name (a file without its last extension),
// "archive" when there is none, then "{first} and {count} more" or "{first}ほか{count}件".
std::string naming_multi_label(std::span<const std::filesystem::path> roots, Language lang);

// The name of the folder that holds the first input; empty when there is none.
std::string input_parent_name(std::span<const std::filesystem::path> roots);

} // namespace kesra
