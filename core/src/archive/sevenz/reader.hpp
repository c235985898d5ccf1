// Our 7z reader: the signature header, plain, encoded and encrypted headers, folders with their coder
// graphs, substreams and file properties, and a walk over the entries in archive order that hands
// each one's data out as a stream. Coders: copy, LZMA, LZMA2, the BCJ filters and Delta through
// liblzma's raw decoders, Deflate, Deflate64 and BZip2 through the ZIP module's decoders, PPMd,
// BCJ2, and 7zAES. Every count and size read from the archive is checked against what is left of it before
// anything is allocated by it. Not for: naming, placing or writing entries, or choosing passwords.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::sevenz {

inline constexpr std::uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

struct Entry {
    std::string name; // UTF-8 from the stored UTF-16LE; unpaired surrogates become U+FFFD
    bool is_anti = false;
    bool is_dir = false;
    bool has_stream = false;
    std::optional<std::uint32_t> attributes;
    std::optional<std::uint64_t> mtime; // Windows file time
    std::uint64_t size = 0;
};

// The data of the entry the walk stands at. read() returns 0 only at its end; a CRC mismatch is
// found at the end and reported there.
class EntryData {
public:
    virtual ~EntryData() = default;
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

struct Limits {
    std::uint64_t header_bytes = 256ull << 20; // the decoded header, at most
    std::uint64_t entries = 1ull << 24;
    std::uint64_t coder_memory = 1ull << 30;   // a coder's dictionary or window, at most
};

class Archive {
public:
    // Opens the archive in [start, start + length) of `fd`, which must stay open while the Archive
    // lives. `password` is the UTF-16LE form, needed here when the headers are encrypted. Errors as
    // the extraction sources report them: NO_PASSWORD_CANDIDATE or WRONG_PASSWORD for encrypted
    // headers without or with a wrong password, UNSUPPORTED_ARCHIVE (method) for a coder we do not
    // decode, CORRUPT_ARCHIVE (damaged) for everything else that does not read as 7z.
    static Result<std::unique_ptr<Archive>> open(int fd, std::uint64_t start, std::uint64_t length,
                                                 const SecretBytes* password, Limits limits = {});
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Entry>& entries() const;
    // Whether any folder uses the AES-256 coder (06 F1 07 01), headers included.
    bool encrypted() const;
    // The declared unpacked sizes of all entries added up, saturating.
    std::uint64_t total_size() const;

    // Calls `visit` for every entry in archive order, with a stream for its data (empty for entries
    // without one). `visit` returns false to stop. The data of an entry `visit` did not read to the
    // end is passed over. Decoding errors, including a CRC mismatch, stop the walk with
    // CORRUPT_ARCHIVE; UNSUPPORTED_ARCHIVE for a coder we do not decode. Cancellation is read
    // between reads: CANCELLED.
    Status walk(const std::function<Result<bool>(const Entry&, EntryData&)>& visit, const CancelFlag& cancel);

    struct Database;

private:
    Archive();
    std::unique_ptr<Database> db_;
};

// The password as 7z keys it: UTF-16LE of the UTF-8 text (invalid bytes become U+FFFD).
SecretBytes password_utf16le(std::string_view utf8);

} // namespace kesra::sevenz
