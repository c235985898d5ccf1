// RAR archives written by the tests, for the cases no fixture shows: no RAR writer exists on this
// machine, so this writes the published header formats itself, members kept without compression
// (RAR 4 and RAR 5), with AES encryption, password check values, plain or keyed CRC32 and
// BLAKE2sp, redirection records, split and volume flags, declared sizes that differ from the data,
// and a compression record with any dictionary size. RAR 5's keys come from separate PBKDF2 runs (the
// reader reads them off one staged run); RAR 4's from the core's derivation, which real archives
// test. Real archives made by the RAR archiver are in tests/data/rar.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/crypto.hpp"

namespace kesra::test {

using RarBytes = std::vector<std::uint8_t>;

// Writes the low `n` bytes of `v`, least significant first, so 0x1234 with n = 2 gives 34 12.
// Higher bytes are dropped without notice, and `n` must not exceed 8, since a shift by 64 or more
// is undefined.
inline void rar_put_le(RarBytes& out, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seven bits to a byte, the lowest group first, with the high bit set while more bytes follow: 300
// becomes AC 02. The test comes after the first byte, so zero still takes one byte.
inline void rar_put_vint(RarBytes& out, std::uint64_t v) {
    do {
        const auto c = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        out.push_back(v ? static_cast<std::uint8_t>(c | 0x80) : c);
    } while (v);
}

inline void rar_append(RarBytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}
inline void rar_append(RarBytes& out, const RarBytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}

// `from` leaves out leading bytes, such as the checksum field that rar4_block fills in afterwards.
// It must not be larger than the size of `b`, or the length wraps.
inline std::uint32_t rar_crc(const RarBytes& b, std::size_t from = 0) {
    return static_cast<std::uint32_t>(::crc32_z(0, b.data() + from, b.size() - from));
}

inline std::string rar_text(const RarBytes& b) {
    return std::string(b.begin(), b.end());
}

// Zero padding to whole AES blocks, encrypted in CBC.
inline RarBytes rar_encrypt(crypto::Bytes key, crypto::Bytes iv, std::string_view plain) {
    RarBytes data(plain.begin(), plain.end());
    // Rounds the length up to a multiple of 16 and fills with zeros: 5 bytes become 16, while 16
    // stay 16. Empty data gets no block at all.
    data.resize((data.size() + 15) / 16 * 16);
    RarBytes out(data.size());
    if (data.empty())
        return out;
    // The key's length picks the cipher: RAR 5 members come with 32 bytes, RAR 4 members with 16.
    const Status st = key.size() == 32 ? crypto::aes256_cbc_encrypt(key, iv, data, out)
                                       : crypto::aes128_cbc_encrypt(key, iv, data, out);
    EXPECT_TRUE(st.ok());
    return out;
}

// A member that is a folder or has a redirect is written without encryption and without a CRC,
// whatever `crc` and the archive's password say. The constructor is implicit, so a member can be
// given by its name alone.
struct Rar5Member {
    Rar5Member(std::string n, std::string d = {}) : name(std::move(n)), data(std::move(d)) {}
    static Rar5Member folder(std::string n) {
        Rar5Member m(std::move(n));
        m.dir = true;
        return m;
    }
    std::string name;
    std::string data;
    bool dir = false;
    std::optional<std::uint64_t> declared; // the unpacked size written; the data's size when absent
    bool crc = true;
    bool blake2 = false;
    std::optional<std::pair<unsigned, std::string>> redirect; // type (1 link .. 5 file copy), target
    std::uint64_t split_flags = 0;                            // 0x08 data from before, 0x10 going on
    std::optional<unsigned> dictionary_log;                   // a compressed member, 128 KiB << this
    std::vector<std::pair<std::uint64_t, RarBytes>> records;  // further extra records: type, data
};

// `check`, `keyed` and `lg2` have an effect only with a password. The key takes 2^lg2 rounds, 16
// for the default of 4.
struct Rar5Options {
    Rar5Options(std::optional<std::string> p = std::nullopt) : password(std::move(p)) {}
    std::optional<std::string> password; // every file's data encrypted
    bool check = true;                   // a password check value
    bool keyed = true;                   // checksums as HMACs
    unsigned lg2 = 4;                    // small, so that tests stay quick
    std::uint64_t archive_flags = 0;     // 0x1 volume, 0x2 volume number present
    std::uint64_t volume_number = 0;
};

// Builds a header as CRC32, size, then the body. The size counts the body alone, while the CRC
// covers the size bytes too: type 1 with flags 0 and the field 00 has the body 01 00 00, and the
// CRC runs over 03 01 00 00. The member data is not added here; the caller must append exactly
// `data_size` bytes right after.
inline RarBytes rar5_block(std::uint64_t type, std::uint64_t flags, const RarBytes& fields, const RarBytes& extra,
                           std::optional<std::uint64_t> data_size) {
    RarBytes body;
    rar_put_vint(body, type);
    // Bits 0x1 and 0x2 follow from the arguments, so callers pass just the other flags. A data
    // size of zero is still present and is written, unlike an absent one.
    rar_put_vint(body, flags | (extra.empty() ? 0 : 1) | (data_size ? 2 : 0));
    if (!extra.empty())
        rar_put_vint(body, extra.size());
    if (data_size)
        rar_put_vint(body, *data_size);
    rar_append(body, fields);
    rar_append(body, extra);
    RarBytes sized;
    rar_put_vint(sized, body.size());
    rar_append(sized, body);
    RarBytes out;
    rar_put_le(out, rar_crc(sized), 4);
    rar_append(out, sized);
    return out;
}

// The leading size counts the type and the data but not itself: type 5 with three bytes of data
// starts with 04 05.
inline RarBytes rar5_record(std::uint64_t type, const RarBytes& data) {
    RarBytes body;
    rar_put_vint(body, type);
    rar_append(body, data);
    RarBytes out;
    rar_put_vint(out, body.size());
    rar_append(out, body);
    return out;
}

// The key, checksum key and check value of RAR 5 for this password and salt.
struct Rar5TestKeys {
    RarBytes key = RarBytes(32), hash_key = RarBytes(32), check = RarBytes(8);
};
// The three values differ only in their rounds: with lg2 = 4 they take 16, 32 and 48. The last one
// is folded by XOR from 32 bytes to 8, so bytes 0, 8, 16 and 24 all go into check[0]. `lg2` must
// stay below 32 for the shift.
inline Rar5TestKeys rar5_test_keys(const std::string& password, const RarBytes& salt, unsigned lg2) {
    Rar5TestKeys k;
    RarBytes value(32);
    const std::uint32_t n = 1u << lg2;
    EXPECT_TRUE(crypto::pbkdf2(crypto::Hash::sha256, crypto::as_bytes(password), salt, n, k.key).ok());
    EXPECT_TRUE(crypto::pbkdf2(crypto::Hash::sha256, crypto::as_bytes(password), salt, n + 16, k.hash_key).ok());
    EXPECT_TRUE(crypto::pbkdf2(crypto::Hash::sha256, crypto::as_bytes(password), salt, n + 32, value).ok());
    for (std::size_t i = 0; i < 32; ++i)
        k.check[i % 8] ^= value[i];
    return k;
}

inline std::string rar5_archive(const std::vector<Rar5Member>& members, const Rar5Options& o = {}) {
    RarBytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    RarBytes main_fields;
    rar_put_vint(main_fields, o.archive_flags);
    if (o.archive_flags & 0x2)
        rar_put_vint(main_fields, o.volume_number);
    rar_append(out, rar5_block(1, 0, main_fields, {}, std::nullopt));
    // One fixed salt for the whole archive, so a single derivation serves every member; the
    // members differ in their IVs, which count up from `iv_seed`.
    const RarBytes salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::optional<Rar5TestKeys> keys;
    if (o.password)
        keys = rar5_test_keys(*o.password, salt, o.lg2);
    std::uint8_t iv_seed = 0x40;
    for (const Rar5Member& m : members) {
        const bool file = !m.dir && !m.redirect;
        const bool encrypted = keys && file;
        RarBytes extra;
        RarBytes data(m.data.begin(), m.data.end());
        // Both checksums are taken over the plain data, before `data` is replaced by its encrypted
        // form below.
        std::uint32_t crc = static_cast<std::uint32_t>(::crc32_z(0, data.data(), data.size()));
        std::array<std::uint8_t, 32> digest{};
        if (m.blake2) {
            crypto::Blake2sp h;
            h.update(data);
            digest = h.finish();
        }
        if (encrypted) {
            const RarBytes iv(16, iv_seed++);
            RarBytes rec;
            rar_put_vint(rec, 0);
            rar_put_vint(rec, (o.check ? 1 : 0) | (o.keyed ? 2 : 0));
            rec.push_back(static_cast<std::uint8_t>(o.lg2));
            rar_append(rec, salt);
            rar_append(rec, iv);
            // The check value is followed by the first four bytes of its own SHA-256, which lets a
            // reader tell a damaged check value from a wrong password.
            if (o.check) {
                rar_append(rec, keys->check);
                const auto sum = crypto::sha256(keys->check).value();
                rec.insert(rec.end(), sum.begin(), sum.begin() + 4);
            }
            rar_append(extra, rar5_record(1, rec));
            // The CRC goes through the HMAC as four little-endian bytes, and the 32-byte result is
            // folded back to 32 bits by XOR of its eight little-endian words. The digest is
            // replaced by its own HMAC, which has the same length. This must come before the
            // digest record and the CRC field are written.
            if (o.keyed) {
                const std::uint8_t raw[4] = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                             static_cast<std::uint8_t>(crc >> 16),
                                             static_cast<std::uint8_t>(crc >> 24)};
                const auto mac = crypto::hmac(crypto::Hash::sha256, keys->hash_key, raw).value();
                crc = 0;
                for (std::size_t i = 0; i < mac.size(); ++i)
                    crc ^= std::uint32_t{mac[i]} << ((i & 3) * 8);
                const auto keyed_digest = crypto::hmac(crypto::Hash::sha256, keys->hash_key, digest).value();
                std::copy(keyed_digest.begin(), keyed_digest.end(), digest.begin());
            }
            data = rar_encrypt(keys->key, iv, m.data);
        }
        if (m.blake2) {
            RarBytes rec;
            rar_put_vint(rec, 0);
            rec.insert(rec.end(), digest.begin(), digest.end());
            rar_append(extra, rar5_record(2, rec));
        }
        if (m.redirect) {
            RarBytes rec;
            rar_put_vint(rec, m.redirect->first);
            rar_put_vint(rec, 0);
            rar_put_vint(rec, m.redirect->second.size());
            rar_append(rec, m.redirect->second);
            rar_append(extra, rar5_record(5, rec));
        }
        // These follow the records made above, in the order given and unchecked, so a test can
        // also repeat a type already written.
        for (const auto& [type, rec] : m.records)
            rar_append(extra, rar5_record(type, rec));
        RarBytes fields;
        const bool with_crc = file && m.crc;
        // A file with a CRC gets 0x6 and a folder 0x3; bit 0x2 announces the time written below,
        // bit 0x4 the CRC after it.
        rar_put_vint(fields, (m.dir ? 1 : 0) | 0x2 | (with_crc ? 0x4 : 0));
        // The unpacked size is that of the plain data, while the block header carries the padded
        // one: an encrypted "hello" is declared as 5 bytes and stored as 16.
        rar_put_vint(fields, m.declared.value_or(m.data.size()));
        rar_put_vint(fields, m.dir ? 0x41ED : 0x81A4);
        rar_put_le(fields, 1700000000, 4); // 2023-11-14
        if (with_crc)
            rar_put_le(fields, crc, 4);
        // Zero means stored. Otherwise method 3 sits from bit 7 and the dictionary from bit 10: a
        // log of 2 gives 384 + 2048 = 2432, for 512 KiB. Only the header changes; the data is
        // written as given.
        rar_put_vint(fields, m.dictionary_log ? (3u << 7) | (*m.dictionary_log << 10) : 0);
        rar_put_vint(fields, 1); // Unix
        rar_put_vint(fields, m.name.size());
        rar_append(fields, m.name);
        rar_append(out, rar5_block(2, m.split_flags, fields, extra, data.size()));
        rar_append(out, data);
    }
    RarBytes end_fields;
    rar_put_vint(end_fields, 0);
    rar_append(out, rar5_block(5, 0, end_fields, {}, std::nullopt));
    return rar_text(out);
}

// `salt` matters only with a password. Without it the flag and the eight salt bytes are left out,
// and the key is derived from an empty salt.
struct Rar4Member {
    Rar4Member(std::string n, std::string d = {}) : name(std::move(n)), data(std::move(d)) {}
    std::string name;
    std::string data;
    bool dir = false;
    std::optional<std::uint32_t> declared;
    bool salt = true;
    std::uint16_t extra_flags = 0; // 0x01 / 0x02 split, 0x10 solid
};

struct Rar4Options {
    Rar4Options(std::optional<std::string> p = std::nullopt, std::uint16_t flags = 0)
        : password(std::move(p)), main_flags(flags) {}
    std::optional<std::string> password; // every file's data encrypted
    std::uint16_t main_flags = 0;
};

// Takes a header whose checksum (bytes 0 and 1) and size (bytes 5 and 6) are placeholders, so it
// needs at least 7 bytes and at most 65535. The size goes in first because the checksum, the low
// 16 bits of a CRC32 from byte 2 on, covers it. The main header has 13 bytes, so h[5] becomes 13
// and h[6] 0.
inline RarBytes rar4_block(RarBytes h) {
    h[5] = static_cast<std::uint8_t>(h.size());
    h[6] = static_cast<std::uint8_t>(h.size() >> 8);
    const std::uint32_t crc = rar_crc(h, 2) & 0xFFFF;
    h[0] = static_cast<std::uint8_t>(crc);
    h[1] = static_cast<std::uint8_t>(crc >> 8);
    return h;
}

inline std::string rar4_archive(const std::vector<Rar4Member>& members, const Rar4Options& o = {}) {
    RarBytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    RarBytes main = {0, 0, 0x73};
    rar_put_le(main, o.main_flags, 2);
    rar_put_le(main, 0, 2);
    rar_put_le(main, 0, 6);
    rar_append(out, rar4_block(main));
    std::uint8_t salt_seed = 0x20;
    for (const Rar4Member& m : members) {
        const bool encrypted = o.password && !m.dir;
        RarBytes data(m.data.begin(), m.data.end());
        RarBytes salt;
        // 0x8000 says that the header carries a data size, and 0xE0 marks a folder.
        std::uint16_t flags = 0x8000 | m.extra_flags | (m.dir ? 0xE0 : 0);
        if (encrypted) {
            flags |= 0x04;
            if (m.salt) {
                flags |= 0x400;
                salt.assign(8, salt_seed++);
            }
            RarBytes utf16;
            // Each char becomes one UTF-16LE unit with a zero high byte, so "ab" gives 61 00 62
            // 00. This holds for ASCII passwords.
            for (char c : *o.password) {
                utf16.push_back(static_cast<std::uint8_t>(c));
                utf16.push_back(0);
            }
            // Derived anew for each member, because the salt changes from one to the next and both
            // key and IV depend on it.
            std::array<std::uint8_t, 16> key{}, iv{};
            EXPECT_TRUE(crypto::rar3_kdf(utf16, salt, key, iv).ok());
            data = rar_encrypt(key, iv, m.data);
        }
        RarBytes h = {0, 0, 0x74};
        rar_put_le(h, flags, 2);
        rar_put_le(h, 0, 2);
        // The stored size comes first, with any padding, then the unpacked size, which `declared`
        // can override.
        rar_put_le(h, data.size(), 4);
        rar_put_le(h, m.declared.value_or(static_cast<std::uint32_t>(m.data.size())), 4);
        h.push_back(3); // Unix
        // The CRC is over the plain data, also for an encrypted member; RAR 4 has no keyed form
        // here.
        rar_put_le(h, ::crc32_z(0, reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()), 4);
        // The DOS date packs the years since 1980 from bit 25, so 43 is 2023, then month, day and
        // hour; minutes and seconds stay zero.
        rar_put_le(h, (43u << 25) | (11u << 21) | (14u << 16) | (12u << 11), 4); // 2023-11-14 12:00 local
        h.push_back(29);
        h.push_back(0x30); // stored
        rar_put_le(h, m.name.size(), 2);
        rar_put_le(h, m.dir ? 0x41ED : 0x81A4, 4);
        rar_append(h, m.name);
        // The salt belongs to the header, after the name, so it must be there before rar4_block
        // computes size and checksum.
        rar_append(h, salt);
        rar_append(out, rar4_block(h));
        rar_append(out, data);
    }
    RarBytes end = {0, 0, 0x7B};
    rar_put_le(end, 0x4000, 2);
    rar_put_le(end, 0, 2);
    rar_append(out, rar4_block(end));
    return rar_text(out);
}

} // namespace kesra::test
