// A 7z folder's coder graph and the streams that decode it, pulled from its main output.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::sevenz::detail {

struct Coder {
    std::vector<std::uint8_t> id;
    std::uint32_t in_streams = 1;
    std::uint32_t out_streams = 1;
    std::vector<std::uint8_t> props;
};

struct BindPair {
    std::uint32_t in_index = 0;  // the folder's in-stream fed
    std::uint32_t out_index = 0; // by this out-stream
};

struct Folder {
    std::vector<Coder> coders;
    std::vector<BindPair> bind_pairs;
    std::vector<std::uint32_t> packed_streams; // in-streams fed from the archive, in pack order
    std::vector<std::uint64_t> unpack_sizes;   // one per out-stream
    std::optional<std::uint32_t> crc;
    std::uint64_t first_pack = 0; // index of its first pack stream
    std::uint32_t main_out = 0;   // the out-stream no bind pair consumes

    std::uint64_t unpack_size() const { return unpack_sizes.at(main_out); }
};

// Where one pack stream lies in the archive file.
struct PackRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

class Stream {
public:
    virtual ~Stream() = default;
    // Up to out.size() bytes; 0 only at the end.
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// 7zAES keys already stretched in this archive, by salt and cycle count: a solid archive keys
// every folder the same way, and the stretching is the slow part.
class KeyCache {
public:
    const SecretBytes* find(std::span<const std::uint8_t> salt, unsigned cycles) const;
    const SecretBytes& put(std::span<const std::uint8_t> salt, unsigned cycles, SecretBytes key);

private:
    std::map<std::pair<std::vector<std::uint8_t>, unsigned>, SecretBytes> keys_;
};

bool is_aes(const Coder& coder);
// The method's name for messages ("LZMA2", "PPMD", "BCJ2"), or its id in hexadecimal.
std::string method_name(std::span<const std::uint8_t> id);

// Checks the folder's structure (every stream bound once, no cycles, supported shapes) and that
// every coder is one we decode: UNSUPPORTED_ARCHIVE (method) or CORRUPT_ARCHIVE.
Status folder_check(const Folder& folder);

// A stream of the folder's main output, exactly unpack_size() bytes long. `packs` are the folder's
// own pack streams. Without a password an AES coder gives NO_PASSWORD_CANDIDATE.
Result<std::unique_ptr<Stream>> folder_stream(int fd, const Folder& folder, std::span<const PackRange> packs,
                                              const SecretBytes* password, KeyCache& keys,
                                              std::uint64_t memory_limit);

CoreError damaged(std::string message);

} // namespace kesra::sevenz::detail
