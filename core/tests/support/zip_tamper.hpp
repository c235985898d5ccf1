// A ZIP taken apart into its entries as stored and put together again with entries swapped or
// added, as someone without the password tampers with an encrypted archive: what is not touched
// stays byte for byte (encrypted data, the archive comment and its stamp), only the offsets move.
// For small archives without ZIP64 records, which is what the tests make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ident_fixtures.hpp"
#include "support/raw_zip.hpp"

namespace kesra::test {

struct StoredEntry {
    std::string local;   // local header, data and any data descriptor, as stored
    std::string central; // the central record, with its name, extra field and comment
    std::string name;
};

struct TakenApart {
    std::vector<StoredEntry> entries;
    std::string comment;
};

inline std::uint64_t get_le(const std::string& s, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// nullopt when the bytes are not a plain ZIP this helper reads.
inline std::optional<TakenApart> take_apart(const std::string& z) {
    const std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos || eocd + 22 > z.size())
        return std::nullopt;
    const auto count = static_cast<std::size_t>(get_le(z, eocd + 10, 2));
    const auto cd = static_cast<std::size_t>(get_le(z, eocd + 16, 4));
    TakenApart out;
    out.comment = z.substr(eocd + 22, get_le(z, eocd + 20, 2));
    std::vector<std::size_t> offsets;
    std::size_t at = cd;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + 46 > eocd || get_le(z, at, 4) != 0x02014B50)
            return std::nullopt;
        const std::size_t len = 46 + get_le(z, at + 28, 2) + get_le(z, at + 30, 2) + get_le(z, at + 32, 2);
        StoredEntry e;
        e.central = z.substr(at, len);
        e.name = z.substr(at + 46, get_le(z, at + 28, 2));
        offsets.push_back(static_cast<std::size_t>(get_le(z, at + 42, 4)));
        out.entries.push_back(std::move(e));
        at += len;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = i + 1 < count ? offsets[i + 1] : cd;
        if (offsets[i] > end)
            return std::nullopt;
        out.entries[i].local = z.substr(offsets[i], end - offsets[i]);
    }
    return out;
}

// A stored entry without encryption, named `name`, holding `data`.
inline StoredEntry plain_entry(const std::string& name, const std::string& data) {
    const RawZip one = raw_zip({{.name = name, .data = data}});
    StoredEntry e;
    e.local = one.bytes.substr(0, one.central_directory);
    e.central = one.bytes.substr(one.central_directory, 46 + name.size());
    e.name = name;
    return e;
}

inline std::string put_together(const TakenApart& parts) {
    std::string z;
    std::string cd;
    for (const StoredEntry& e : parts.entries) {
        std::string central = e.central;
        put_le(central, 42, z.size(), 4);
        z += e.local;
        cd += central;
    }
    std::string end("PK\x05\x06", 4);
    end.resize(22, '\0');
    put_le(end, 8, parts.entries.size(), 2);
    put_le(end, 10, parts.entries.size(), 2);
    put_le(end, 12, cd.size(), 4);
    put_le(end, 16, z.size(), 4);
    put_le(end, 20, parts.comment.size(), 2);
    return z + cd + end + parts.comment;
}

} // namespace kesra::test
