// ZIP archives laid out byte by byte, for the identification tests that need what no writer
// makes: raw name bytes, encryption flags without encryption, bad local headers, data in front of
// the archive, directories cut short, and local headers that name an entry otherwise than the
// central directory. Entries are stored; `data` is written as given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/ident_fixtures.hpp"

namespace kesra::test {

struct RawZipEntry {
    std::string name = {}; // raw bytes
    std::string data = {};
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::string extra = {};
    bool bad_local_signature = false;
    std::optional<std::string> local_name = {};  // the local header's own, when it differs
    std::optional<std::string> local_extra = {}; // likewise
};

inline std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

struct RawZip {
    std::string bytes;
    std::size_t central_directory = 0; // offset of the first central record in `bytes`
};

inline RawZip raw_zip(const std::vector<RawZipEntry>& entries, const std::string& prefix = {}) {
    RawZip out;
    std::string& z = out.bytes;
    z = prefix;
    std::vector<std::size_t> offsets;
    for (const RawZipEntry& e : entries) {
        offsets.push_back(z.size() - prefix.size()); // offsets as an archive without the prefix has them
        std::string h = e.bad_local_signature ? std::string("PK\x03\x05", 4) : std::string("PK\x03\x04", 4);
        put_le(h, 4, 20, 2);
        put_le(h, 6, e.flags, 2);
        put_le(h, 8, e.method, 2);
        put_le(h, 14, crc_of(e.data), 4);
        put_le(h, 18, e.data.size(), 4);
        put_le(h, 22, e.data.size(), 4);
        const std::string& local_name = e.local_name ? *e.local_name : e.name;
        const std::string& local_extra = e.local_extra ? *e.local_extra : e.extra;
        put_le(h, 26, local_name.size(), 2);
        put_le(h, 28, local_extra.size(), 2);
        z += h + local_name + local_extra + e.data;
    }
    out.central_directory = z.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RawZipEntry& e = entries[i];
        std::string c("PK\x01\x02", 4);
        put_le(c, 4, 20, 2);
        put_le(c, 6, 20, 2);
        put_le(c, 8, e.flags, 2);
        put_le(c, 10, e.method, 2);
        put_le(c, 16, crc_of(e.data), 4);
        put_le(c, 20, e.data.size(), 4);
        put_le(c, 24, e.data.size(), 4);
        put_le(c, 28, e.name.size(), 2);
        put_le(c, 30, e.extra.size(), 2);
        put_le(c, 42, offsets[i], 4);
        z += c + e.name + e.extra;
    }
    std::string end("PK\x05\x06", 4);
    put_le(end, 8, entries.size(), 2);
    put_le(end, 10, entries.size(), 2);
    put_le(end, 12, z.size() - out.central_directory, 4);
    put_le(end, 16, out.central_directory - prefix.size(), 4);
    put_le(end, 20, 0, 2);
    z += end;
    return out;
}

} // namespace kesra::test
