// An encrypted copy of a 7z archive that 7zz packed, laid out as `7zz a -p<password> -mhe=on` lays
// out its own: each folder's packed stream encrypted with AES-256 in CBC mode (a fresh IV, zeros to
// the block, the key stretched from the password as 7-Zip stretches it: 2^19 rounds of SHA-256, no
// salt) ahead of its one coder, and the header compressed with LZMA and encrypted too. The packed
// streams are the same bytes 7zz would make a second time, so packing once and encrypting a copy
// spares the slowest fixture half its work. It takes what 7zz writes for plain files (one coder
// per folder, an LZMA-compressed header, no pack-stream CRCs); anything else ends the bench.
#pragma once

#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"

namespace kesra::bench::sevenz_copy {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 7z's numbers: the leading one bits of the first byte count the little-endian bytes after it,
// and the rest of its bits are the top of the value.
inline void put_number(Bytes& out, std::uint64_t v) {
    int n = 0;
    while (n < 8 && v >= (1ULL << (7 * (n + 1))))
        ++n;
    const auto first = static_cast<std::uint8_t>((0xFF00U >> n) & 0xFFU);
    out.push_back(n == 8 ? 0xFF : static_cast<std::uint8_t>(first | (v >> (8 * n))));
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_le(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Cursor {
    const Bytes& b;
    std::size_t at = 0;
    std::uint8_t byte() {
        if (at >= b.size())
            die("7z header ends early");
        return b[at++];
    }
    void expect(std::uint8_t id, const char* what) {
        if (byte() != id)
            die(std::string("7z header: not the ") + what + " 7zz writes");
    }
    std::uint64_t number() {
        const std::uint8_t first = byte();
        std::uint64_t v = 0;
        unsigned mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((first & mask) == 0)
                return v | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
            v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        }
        return v;
    }
    Bytes take(std::size_t n) {
        if (n > b.size() - at)
            die("7z header ends early");
        Bytes out(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return out;
    }
};

inline Bytes read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t size) {
    Bytes out(size);
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size)))
        die("cannot read the 7z archive");
    return out;
}

inline std::array<std::uint8_t, 32> stretched_key(std::string_view password) {
    Bytes utf16;
    for (const char c : password) { // the benches' passwords are ASCII
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        die("SHA-256");
    for (std::uint64_t round = 0; round < (1ULL << 19); ++round) {
        std::array<std::uint8_t, 8> counter{};
        for (int i = 0; i < 8; ++i)
            counter[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(round >> (8 * i));
        EVP_DigestUpdate(md.get(), utf16.data(), utf16.size());
        EVP_DigestUpdate(md.get(), counter.data(), counter.size());
    }
    std::array<std::uint8_t, 32> key{};
    unsigned n = 0;
    if (EVP_DigestFinal_ex(md.get(), key.data(), &n) != 1 || n != key.size())
        die("SHA-256");
    return key;
}

// AES-256-CBC over a stream: `encrypt` as the bytes come, `finish` pads the last block with zeros.
class Encryptor {
public:
    Encryptor(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 16>& iv)
        : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1)
            die("AES-256-CBC");
    }
    void encrypt(const std::uint8_t* data, std::size_t n, Bytes& out) {
        held_ = (held_ + n) % 16;
        const std::size_t at = out.size();
        out.resize(at + n + 16);
        int made = 0;
        if (EVP_EncryptUpdate(ctx_.get(), out.data() + at, &made, data, static_cast<int>(n)) != 1)
            die("AES-256-CBC");
        out.resize(at + static_cast<std::size_t>(made));
    }
    void finish(Bytes& out) {
        if (held_ != 0) {
            const std::array<std::uint8_t, 16> zeros{};
            encrypt(zeros.data(), 16 - held_, out);
        }
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
    std::size_t held_ = 0;
};

// The AES coder's record in a folder: its method id and properties (2^19 rounds, no salt, a
// 16-byte IV).
inline void put_aes_coder(Bytes& out, const std::array<std::uint8_t, 16>& iv) {
    const std::uint8_t head[] = {0x24, 0x06, 0xF1, 0x07, 0x01, 18, 0x40 | 19, 0x0F};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), iv.begin(), iv.end());
}

inline std::array<std::uint8_t, 16> fresh_iv() {
    std::array<std::uint8_t, 16> iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
        die("RAND_bytes");
    return iv;
}

// LZMA as 7z stores it: raw, without an end marker, the size kept in the header. The header's
// own options (a small dictionary: headers are small).
inline lzma_options_lzma header_options() {
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, 9))
        die("liblzma preset");
    opt.dict_size = 1U << 20;
    return opt;
}

inline Bytes lzma_encode(const Bytes& in, lzma_options_lzma opt) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
        die("liblzma encoder");
    Bytes out(in.size() + in.size() / 2 + 4096);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    if (r != LZMA_STREAM_END)
        die("liblzma encoding");
    return out;
}

// `props`: 7z's five bytes (lc, lp and pb in one, then the dictionary's size).
inline Bytes lzma_decode(const Bytes& in, const Bytes& props, std::uint64_t size) {
    lzma_options_lzma opt = header_options();
    opt.lc = props[0] % 9U;
    opt.lp = props[0] / 9U % 5U;
    opt.pb = props[0] / 45U;
    opt.dict_size = std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<std::uint32_t>(props[1]) |
                                                                    static_cast<std::uint32_t>(props[2]) << 8 |
                                                                    static_cast<std::uint32_t>(props[3]) << 16 |
                                                                    static_cast<std::uint32_t>(props[4]) << 24);
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt.ext_size_low = static_cast<std::uint32_t>(size);
    opt.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
        die("liblzma decoder");
    Bytes out(size);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret r = lzma_code(&strm, LZMA_RUN);
    const bool whole = strm.avail_out == 0;
    lzma_end(&strm);
    if ((r != LZMA_OK && r != LZMA_STREAM_END) || !whole)
        die("7z header: LZMA decoding");
    return out;
}

// The header behind 7zz's record of it: one folder of one LZMA coder.
inline Bytes unpacked_header(std::ifstream& in, const Bytes& record) {
    Cursor n{record};
    n.expect(0x17, "packed header");
    n.expect(0x06, "pack info");
    const std::uint64_t pos = n.number();
    if (n.number() != 1)
        die("7z header: one packed stream expected");
    n.expect(0x09, "pack sizes");
    const std::uint64_t packed = n.number();
    n.expect(0x00, "end");
    n.expect(0x07, "coders info");
    n.expect(0x0B, "folder");
    if (n.number() != 1 || n.byte() != 0 || n.number() != 1)
        die("7z header: one folder of one coder expected");
    n.expect(0x23, "LZMA coder");
    if (n.take(3) != Bytes{0x03, 0x01, 0x01} || n.number() != 5)
        die("7z header: LZMA expected");
    const Bytes props = n.take(5);
    n.expect(0x0C, "unpack size");
    const std::uint64_t size = n.number();
    return lzma_decode(read_at(in, 32 + pos, packed), props, size);
}

// Writes the encrypted copy of `plain` to `out`.
inline void encrypted_copy(const fs::path& plain, const fs::path& out, std::string_view password) {
    std::ifstream in(plain, std::ios::binary);
    if (!in)
        die("cannot open " + plain.string());
    const Bytes start = read_at(in, 0, 32);
    std::uint64_t next_offset = 0, next_size = 0;
    for (int i = 0; i < 8; ++i) {
        next_offset |= static_cast<std::uint64_t>(start[12 + static_cast<std::size_t>(i)]) << (8 * i);
        next_size |= static_cast<std::uint64_t>(start[20 + static_cast<std::size_t>(i)]) << (8 * i);
    }
    // The header 7zz writes: as it is when small, else packed by LZMA behind a small record that
    // says where and how.
    const Bytes next = read_at(in, 32 + next_offset, next_size);
    const Bytes raw = next.empty() || next[0] != 0x17 ? next : unpacked_header(in, next);
    // The header: the pack sizes and the folders' coders change, the rest is copied.
    Cursor h{raw};
    h.expect(0x01, "header");
    h.expect(0x04, "main streams");
    h.expect(0x06, "pack info");
    const std::uint64_t pack_pos = h.number();
    const std::uint64_t streams = h.number();
    h.expect(0x09, "pack sizes");
    std::vector<std::uint64_t> sizes(streams);
    for (auto& s : sizes)
        s = h.number();
    h.expect(0x00, "end of the pack info");
    h.expect(0x07, "coders info");
    h.expect(0x0B, "folders");
    if (h.number() != streams || h.byte() != 0)
        die("7z header: one packed stream per folder expected");
    std::vector<Bytes> coders(streams);
    for (auto& coder : coders) {
        if (h.number() != 1)
            die("7z header: one coder per folder expected");
        const std::size_t from = h.at;
        const std::uint8_t flags = h.byte();
        if ((flags & 0x10) != 0)
            die("7z header: a simple coder expected");
        h.take(flags & 0x0F);
        if ((flags & 0x20) != 0)
            h.take(h.number());
        coder.assign(raw.begin() + static_cast<std::ptrdiff_t>(from), raw.begin() + static_cast<std::ptrdiff_t>(h.at));
    }
    h.expect(0x0C, "unpack sizes");
    std::vector<std::uint64_t> unpacked(streams);
    for (auto& u : unpacked)
        u = h.number();
    const Bytes rest(raw.begin() + static_cast<std::ptrdiff_t>(h.at), raw.end()); // CRCs, streams, files

    const auto key = stretched_key(password);
    std::ofstream os(out, std::ios::binary | std::ios::trunc);
    os.write(reinterpret_cast<const char*>(start.data()), 32); // its fields are set at the end
    Bytes header = {0x01, 0x04, 0x06};
    put_number(header, pack_pos);
    put_number(header, streams);
    header.push_back(0x09);
    Bytes folders = {0x07, 0x0B};
    put_number(folders, streams);
    folders.push_back(0x00);
    Bytes buf(1 << 20), sealed;
    std::uint64_t from = 32 + pack_pos, written = 0;
    for (std::uint64_t i = 0; i < streams; ++i) {
        const auto iv = fresh_iv();
        Encryptor aes(key, iv);
        in.seekg(static_cast<std::streamoff>(from));
        for (std::uint64_t left = sizes[i]; left > 0;) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            if (!in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(chunk)))
                die("cannot read " + plain.string());
            sealed.clear();
            aes.encrypt(buf.data(), chunk, sealed);
            os.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
            written += sealed.size();
            left -= chunk;
        }
        sealed.clear();
        aes.finish(sealed);
        os.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
        written += sealed.size();
        from += sizes[i];
        put_number(header, (sizes[i] + 15) / 16 * 16);
        folders.push_back(0x02);
        put_aes_coder(folders, iv);
        folders.insert(folders.end(), coders[i].begin(), coders[i].end());
        folders.push_back(0x01); // the second coder reads what the first (AES) makes
        folders.push_back(0x00);
    }
    header.push_back(0x00);
    header.insert(header.end(), folders.begin(), folders.end());
    header.push_back(0x0C);
    for (std::uint64_t i = 0; i < streams; ++i) {
        put_number(header, sizes[i]);
        put_number(header, unpacked[i]);
    }
    header.insert(header.end(), rest.begin(), rest.end());

    // The header, packed by LZMA and encrypted, after the data; the record that finds it last.
    const Bytes packed = lzma_encode(header, header_options());
    const auto iv = fresh_iv();
    Encryptor aes(key, iv);
    sealed.clear();
    aes.encrypt(packed.data(), packed.size(), sealed);
    aes.finish(sealed);
    os.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    Bytes record = {0x17, 0x06};
    put_number(record, pack_pos + written);
    record.push_back(0x01);
    record.push_back(0x09);
    put_number(record, sealed.size());
    record.insert(record.end(), {0x00, 0x07, 0x0B, 0x01, 0x00, 0x02});
    put_aes_coder(record, iv);
    record.insert(record.end(), {0x23, 0x03, 0x01, 0x01, 0x05});
    const lzma_options_lzma opt = header_options();
    record.push_back(static_cast<std::uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc));
    put_le(record, opt.dict_size, 4);
    record.insert(record.end(), {0x01, 0x00, 0x0C});
    put_number(record, packed.size());
    put_number(record, header.size());
    record.insert(record.end(), {0x0A, 0x01});
    put_le(record, lzma_crc32(header.data(), header.size(), 0), 4);
    record.insert(record.end(), {0x00, 0x00});
    os.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));

    Bytes fields;
    put_le(fields, pack_pos + written + sealed.size(), 8);
    put_le(fields, record.size(), 8);
    put_le(fields, lzma_crc32(record.data(), record.size(), 0), 4);
    Bytes head(start.begin(), start.begin() + 8);
    put_le(head, lzma_crc32(fields.data(), fields.size(), 0), 4);
    head.insert(head.end(), fields.begin(), fields.end());
    os.seekp(0);
    os.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (!os.flush())
        die("cannot write " + out.string());
}

} // namespace kesra::bench::sevenz_copy
