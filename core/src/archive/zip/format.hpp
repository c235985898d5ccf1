// Record layouts and little-endian builders shared by the ZIP reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "util/byte_order.hpp"

namespace kesra::zip::detail {

// The reader compares these with le32 of a record's first four bytes, so 0x04034b50 stands for the
// bytes 50 4B 03 04 in the file.
inline constexpr std::uint32_t kLocalSig = 0x04034b50;
inline constexpr std::uint32_t kCentralSig = 0x02014b50;
inline constexpr std::uint32_t kEocdSig = 0x06054b50;
inline constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

// Sizes of the fixed parts only; names, extra fields and comments follow them, with lengths given
// inside.
inline constexpr std::size_t kLocalSize = 30;
inline constexpr std::size_t kCentralSize = 46;
inline constexpr std::size_t kEocdSize = 22;
inline constexpr std::size_t kZip64EocdSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
// The comment length is a 16-bit field, so the end record starts within the last 22 + 65535 =
// 65557 bytes.
inline constexpr std::size_t kMaxComment = 0xFFFF;

inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraNtfs = 0x000a;
inline constexpr std::uint16_t kExtraTimestamp = 0x5455;
inline constexpr std::uint16_t kExtraAes = 0x9901;
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagLzmaEos = 0x0002;
// When set, the reader does not compare the local header's sizes and CRC with the central
// directory's.
inline constexpr std::uint16_t kFlagDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagPatched = 0x0020;
inline constexpr std::uint16_t kFlagStrong = 0x0040;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// An AES entry is salt, verifier, ciphertext, then MAC: 16 + 2 + 10 = 28 bytes of overhead at
// strength 3.
inline constexpr std::size_t kAesVerifierSize = 2;
inline constexpr std::size_t kAesMacSize = 10;
inline constexpr std::size_t kPkwareHeaderSize = 12;

// Strengths 1, 2 and 3 give 8, 12 and 16 bytes. The range is not checked here, so callers must do
// that before sizing a buffer by it.
inline std::size_t aes_salt_size(std::uint8_t strength) { return 4 + 4 * static_cast<std::size_t>(strength); }
inline std::size_t aes_key_size(std::uint8_t strength) { return 8 + 8 * static_cast<std::size_t>(strength); }

using util::le16;
using util::le32;
using util::le64;
using util::put_le16;
using util::put_le32;
using util::put_le64;

// Appends little-endian fields to a growing record.
struct Builder {
    std::string out;
    void u16(std::uint16_t v) {
        std::uint8_t b[2];
        put_le16(b, v);
        out.append(reinterpret_cast<const char*>(b), 2);
    }
    void u32(std::uint32_t v) {
        std::uint8_t b[4];
        put_le32(b, v);
        out.append(reinterpret_cast<const char*>(b), 4);
    }
    void u64(std::uint64_t v) {
        std::uint8_t b[8];
        put_le64(b, v);
        out.append(reinterpret_cast<const char*>(b), 8);
    }
    // Adds no length or terminator; a length field has to be appended separately.
    void bytes(std::string_view s) { out.append(s); }
};

// Walks the records of an extra field; stops at the first record that does not fit.
template <class F> void for_each_extra(std::span<const std::uint8_t> extra, F&& f) {
    // Stays at the start of a record header; fewer than 4 trailing bytes are ignored.
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        const std::uint16_t id = le16(extra.data() + i);
        const std::uint16_t len = le16(extra.data() + i + 2);
        if (i + 4 + len > extra.size())
            return;
        // The callback returns false to stop; its span points into `extra` and lives no longer
        // than that buffer.
        if (!f(id, extra.subspan(i + 4, len)))
            return;
        // Even an empty record advances by 4, so the loop ends.
        i += 4 + static_cast<std::size_t>(len);
    }
}

// A view, not a copy: `s` must outlive it unchanged.
inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace kesra::zip::detail
