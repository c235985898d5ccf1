// Our tar reader: ustar, old GNU and v7 headers (told by their checksum), GNU (long names and
// links, old sparse files, base-256 numbers) and pax (path, linkpath, size, mtime, the GNU sparse
// formats 0.0, 0.1 and 1.0; global headers, GNU volume labels, Solaris ACL entries and pax records
// of ACLs and extended attributes are passed over). It pulls decoded bytes from an Input exactly
// as far as it needs, so that whatever follows the archive's end is still there for the caller.
// Every header is checksummed; no size read from the archive decides an allocation beyond the
// fixed caps below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kesra/result.hpp"

namespace kesra::extract::tar {

inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kMaxNameBytes = 65536;        // GNU long names and pax path values
inline constexpr std::size_t kMaxSparseSegments = 1 << 18; // of one sparse file

// The decoded bytes the reader pulls from.
class Input {
public:
    virtual ~Input() = default;
    // Up to out.size() bytes; 0 only at the end of the data.
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// Whether a first block of decoded data is a tar header: "ustar" at offset 257, or a valid
// header checksum and a first byte that is not NUL. Fewer than 512 bytes never are.
bool looks_like_tar(std::span<const std::uint8_t> block);

struct Entry {
    std::string path;       // as stored: pax path, GNU long name, or the ustar prefix and name
    std::string link;       // the link target, for link entries
    char type = '0';        // the header's type flag byte
    std::uint64_t size = 0; // the bytes read() hands out (a sparse file's whole size)
    std::optional<std::uint32_t> mode;
    std::int64_t mtime = 0;
    std::uint32_t mtime_nanoseconds = 0;
};

struct Segment {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class Reader {
public:
    explicit Reader(Input& in) : in_(in) {}

    // The next entry; nullopt at the first all-zero header block or at the end of the data on a
    // block boundary. The data of the entry before is passed over. Damage is CORRUPT_ARCHIVE.
    Result<std::optional<Entry>> next();

    // The current entry's data: holes of a sparse file come back as zeros. 0 at its end; data
    // that ends early also gives 0, so that the caller sees fewer bytes than the size.
    Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    struct Extended; // pax and GNU records waiting for their entry

    Result<bool> read_block(std::span<std::uint8_t, kBlockSize> block); // false at a clean end
    Result<std::size_t> read_stored(std::span<std::uint8_t> out);       // of the stored data left
    Status skip_stored(std::uint64_t n);
    Status finish_entry();
    Status read_pax(std::uint64_t size, Extended& ext);
    Result<std::string> read_long_name(std::uint64_t size);
    Status read_gnu_sparse(std::span<const std::uint8_t, kBlockSize> header);
    Status read_sparse_1_0();
    Status check_sparse(std::uint64_t stored);

    Input& in_;
    bool ended_ = false;
    bool truncated_ = false;            // the data ended inside an entry
    std::vector<std::uint8_t> scratch_; // for passing over data
    std::uint64_t stored_left_ = 0;     // stored bytes of the current entry not yet consumed
    std::uint64_t padding_ = 0;         // after them, to the block boundary
    // Sparse files: the map, the logical size and where read() stands in it.
    bool sparse_ = false;
    std::vector<Segment> segments_;
    std::uint64_t real_size_ = 0;
    std::uint64_t position_ = 0;
    std::size_t segment_ = 0;
};

} // namespace kesra::extract::tar
