// A streaming inflater in the manner of zlib's puff: canonical Huffman codes decoded bit by bit from
// count and symbol tables, the state kept between calls so that output can stop at any byte.
#include "archive/codecs/decoders.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace kesra::codecs {
namespace {

constexpr int kMaxBits = 15;
// Must stay a power of two, since positions are masked with kWindow - 1. It equals the farthest
// distance the tables allow: 49153 + 16383 = 65536.
constexpr std::size_t kWindow = 65536;

// A canonical code: count[len] is how many symbols have codes of len bits, count[0] how many have
// none, and symbol lists the coded symbols by length and then by value.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, 288> symbol{};
};

// Indexed by the length symbol minus 257. Symbol 266 gives index 9, so base 13 and one extra bit
// make 13 or 14; the last entry with its 16 extra bits covers 3 to 65538.
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Builds the tables; returns < 0 for an over-subscribed set, > 0 for an incomplete one, 0 for complete.
int build(Huffman& h, const std::uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int s = 0; s < n; ++s)
        ++h.count[lengths[s]];
    if (h.count[0] == n)
        return 0; // no codes: complete, but decoding with it fails
    // `left` counts the codes of the current length still free. Lengths 1, 2, 2 give 1 and then 0,
    // a complete set; 1, 1, 1 give 2 - 3 = -1, more codes than one bit can hold.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[static_cast<std::size_t>(len)];
        if (left < 0)
            return left;
    }
    // offs[len] is where the symbols of that length start. If symbols 0, 1, 2 have lengths 2, 1,
    // 2, then offs[1] = 0 and offs[2] = 1, and filling in symbol order gives 1, 0, 2.
    std::array<std::uint16_t, kMaxBits + 1> offs{};
    for (int len = 1; len < kMaxBits; ++len)
        offs[static_cast<std::size_t>(len + 1)] =
            static_cast<std::uint16_t>(offs[static_cast<std::size_t>(len)] + h.count[static_cast<std::size_t>(len)]);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0)
            h.symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
    return left;
}

// Runs as a state machine: header picks a block type, stored and huffman produce its bytes, copy
// carries out one match and returns to huffman, and each block ends back at header, which goes to
// done after the last one. All that is needed to go on is kept in the fields, so decode() can
// return as soon as `out` is full, even inside a match.
class Deflate64 final : public Decoder {
public:
    Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) override;

private:
    enum class Mode : std::uint8_t { header, stored, huffman, copy, done };

    Result<std::uint32_t> bits(ByteSource& src, int need);
    Result<int> symbol(ByteSource& src, const Huffman& h);
    Status begin_block(ByteSource& src);
    Status read_dynamic(ByteSource& src);
    void fixed_tables();
    // Each output byte must pass through here, since later matches read from window_ and not from
    // `out`, which belongs to one call only. The caller checks beforehand that `out` has room.
    void put(std::uint8_t* out, std::size_t& n, std::uint8_t b) {
        out[n++] = b;
        window_[pos_ & (kWindow - 1)] = b;
        ++pos_;
    }

    Mode mode_ = Mode::header;
    bool last_ = false;
    // Bits taken from the source but not yet used, the next one lowest; bitcnt_ says how many
    // there are.
    std::uint64_t bitbuf_ = 0;
    int bitcnt_ = 0;
    std::uint32_t stored_left_ = 0;
    std::uint32_t copy_len_ = 0;
    std::uint32_t copy_dist_ = 0;
    std::uint64_t pos_ = 0; // bytes produced in all
    Huffman lit_, dist_;
    std::unique_ptr<std::uint8_t[]> window_ = std::make_unique<std::uint8_t[]>(kWindow);
};

// Takes `need` bits, 0 to 16, lowest first: with 10110 buffered, three bits give 110 = 6 and leave
// 10. Input is consumed a byte at a time and only when bits are short, so the source is never read
// beyond the byte in use.
Result<std::uint32_t> Deflate64::bits(ByteSource& src, int need) {
    while (bitcnt_ < need) {
        KESRA_TRY_ASSIGN(in, src.peek());
        if (in.empty())
            return damaged("Deflate64 data ends early");
        bitbuf_ |= static_cast<std::uint64_t>(in[0]) << bitcnt_;
        bitcnt_ += 8;
        src.consume(1);
    }
    const auto v = static_cast<std::uint32_t>(bitbuf_ & ((1ull << need) - 1));
    bitbuf_ >>= need;
    bitcnt_ -= need;
    return v;
}

// Tries one code length after another; `first` is the first code of that length and `index` the
// place of its symbol. With symbols 1, 0, 2 of lengths 1, 2, 2, the bits 1, 1 match nothing at
// length 1, then make code 3 with first = 2 and index = 1, so the result is symbol[2] = 2.
Result<int> Deflate64::symbol(ByteSource& src, const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        KESRA_TRY_ASSIGN(b, bits(src, 1));
        code |= static_cast<int>(b);
        const int count = h.count[static_cast<std::size_t>(len)];
        if (code - count < first)
            return static_cast<int>(h.symbol[static_cast<std::size_t>(index + (code - first))]);
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return damaged("bad Deflate64 code");
}

void Deflate64::fixed_tables() {
    std::uint8_t lengths[288];
    int s = 0;
    for (; s < 144; ++s)
        lengths[s] = 8;
    for (; s < 256; ++s)
        lengths[s] = 9;
    for (; s < 280; ++s)
        lengths[s] = 7;
    // Symbols 286 and 287 are here only to make the code complete; decode() refuses them as length
    // codes.
    for (; s < 288; ++s)
        lengths[s] = 8;
    (void)build(lit_, lengths, 288);
    for (s = 0; s < 32; ++s)
        lengths[s] = 5;
    (void)build(dist_, lengths, 32);
}

Status Deflate64::read_dynamic(ByteSource& src) {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    KESRA_TRY_ASSIGN(hlit, bits(src, 5));
    KESRA_TRY_ASSIGN(hdist, bits(src, 5));
    KESRA_TRY_ASSIGN(hclen, bits(src, 4));
    const int nlen = static_cast<int>(hlit) + 257;
    const int ndist = static_cast<int>(hdist) + 1;
    const int ncode = static_cast<int>(hclen) + 4;
    // Five bits could ask for up to 288 literal and length codes, but only 286 are in use. hdist
    // needs no check, since all 32 distance codes are valid here, and 286 + 32 = 318 fits in
    // `lengths`.
    if (nlen > 286)
        return damaged("bad Deflate64 block header");
    std::uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) {
        KESRA_TRY_ASSIGN(v, bits(src, 3));
        lengths[kOrder[i]] = static_cast<std::uint8_t>(v);
    }
    Huffman lencode;
    if (build(lencode, lengths, 19) != 0)
        return damaged("bad Deflate64 code lengths");
    std::memset(lengths, 0, sizeof lengths);
    int index = 0;
    // Literal and distance lengths form one run, so a repeat may begin in the first set and go on
    // into the second.
    while (index < nlen + ndist) {
        KESRA_TRY_ASSIGN(sym, symbol(src, lencode));
        if (sym < 16) {
            lengths[index++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        std::uint8_t len = 0;
        std::uint32_t repeat = 0;
        if (sym == 16) {
            if (index == 0)
                return damaged("bad Deflate64 repeat");
            len = lengths[index - 1];
            KESRA_TRY_ASSIGN(r, bits(src, 2));
            repeat = 3 + r;
        } else if (sym == 17) {
            KESRA_TRY_ASSIGN(r, bits(src, 3));
            repeat = 3 + r;
        } else {
            KESRA_TRY_ASSIGN(r, bits(src, 7));
            repeat = 11 + r;
        }
        if (index + static_cast<int>(repeat) > nlen + ndist)
            return damaged("bad Deflate64 repeat");
        while (repeat--)
            lengths[index++] = len;
    }
    if (lengths[256] == 0)
        return damaged("Deflate64 block without an end code");
    // Incomplete codes are allowed only for a single code of length one, as zlib does.
    int err = build(lit_, lengths, nlen);
    if (err < 0 || (err > 0 && nlen - lit_.count[0] != 1))
        return damaged("bad Deflate64 literal code");
    // A block of literals only may have no distance codes: build() returns 0 for that, and just a
    // match would then fail, in symbol().
    err = build(dist_, lengths + nlen, ndist);
    if (err < 0 || (err > 0 && ndist - dist_.count[0] != 1))
        return damaged("bad Deflate64 distance code");
    return ok_status();
}

Status Deflate64::begin_block(ByteSource& src) {
    KESRA_TRY_ASSIGN(last, bits(src, 1));
    KESRA_TRY_ASSIGN(type, bits(src, 2));
    last_ = last != 0;
    switch (type) {
    case 0: {
        // Stored: skip to a byte boundary, then LEN and its complement.
        const int drop = bitcnt_ & 7;
        // After the three header bits of a fresh byte, 5 bits are left and dropped. LEN and its
        // complement then take whole bytes, so the bit buffer is empty when the data starts.
        bitbuf_ >>= drop;
        bitcnt_ -= drop;
        KESRA_TRY_ASSIGN(len, bits(src, 16));
        KESRA_TRY_ASSIGN(nlen, bits(src, 16));
        if ((len ^ 0xFFFF) != nlen)
            return damaged("bad Deflate64 stored block");
        stored_left_ = len;
        mode_ = Mode::stored;
        return ok_status();
    }
    case 1:
        fixed_tables();
        mode_ = Mode::huffman;
        return ok_status();
    case 2:
        KESRA_TRY(read_dynamic(src));
        mode_ = Mode::huffman;
        return ok_status();
    default:
        return damaged("bad Deflate64 block type");
    }
}

Result<std::size_t> Deflate64::decode(ByteSource& src, std::span<std::uint8_t> out) {
    std::size_t n = 0;
    std::uint8_t* o = out.data();
    while (n < out.size()) {
        switch (mode_) {
        // When the last byte just fills `out`, the end of the block is not yet seen; the next call
        // with room finds it, comes here and returns 0 with finished_ set.
        case Mode::done:
            finished_ = true;
            return n;
        case Mode::header:
            if (last_) {
                mode_ = Mode::done;
                break;
            }
            KESRA_TRY(begin_block(src));
            break;
        case Mode::stored:
            if (stored_left_ == 0) {
                mode_ = Mode::header;
                break;
            }
            if (bitcnt_ >= 8) {
                KESRA_TRY_ASSIGN(b, bits(src, 8));
                put(o, n, static_cast<std::uint8_t>(b));
                --stored_left_;
            } else {
                KESRA_TRY_ASSIGN(in, src.peek());
                if (in.empty())
                    return damaged("Deflate64 data ends early");
                const std::size_t k = std::min({in.size(), static_cast<std::size_t>(stored_left_), out.size() - n});
                for (std::size_t i = 0; i < k; ++i)
                    put(o, n, in[i]);
                src.consume(k);
                stored_left_ -= static_cast<std::uint32_t>(k);
            }
            break;
        case Mode::copy:
            while (copy_len_ > 0 && n < out.size()) {
                // Going byte by byte lets a match overlap its own output: distance 1 with length 5
                // repeats the last byte five times. At distance 65536 the byte is read from the
                // very slot that put() then overwrites.
                put(o, n, window_[(pos_ - copy_dist_) & (kWindow - 1)]);
                --copy_len_;
            }
            if (copy_len_ == 0)
                mode_ = Mode::huffman;
            break;
        case Mode::huffman: {
            KESRA_TRY_ASSIGN(sym, symbol(src, lit_));
            if (sym < 256) {
                put(o, n, static_cast<std::uint8_t>(sym));
            } else if (sym == 256) {
                mode_ = Mode::header;
            } else {
                const int li = sym - 257;
                if (li >= 29)
                    return damaged("bad Deflate64 length code");
                KESRA_TRY_ASSIGN(le, bits(src, kLenExtra[li]));
                KESRA_TRY_ASSIGN(ds, symbol(src, dist_));
                if (ds >= 32)
                    return damaged("bad Deflate64 distance code");
                KESRA_TRY_ASSIGN(de, bits(src, kDistExtra[ds]));
                copy_len_ = kLenBase[li] + le;
                copy_dist_ = kDistBase[ds] + de;
                // pos_ counts all bytes produced so far, so this keeps a match from reading window
                // bytes that were never written; at the very start every distance is refused.
                if (copy_dist_ > pos_)
                    return damaged("Deflate64 distance too far back");
                mode_ = Mode::copy;
            }
            break;
        }
        }
    }
    if (mode_ == Mode::header && last_) {
        mode_ = Mode::done;
        finished_ = true;
    }
    return n;
}

} // namespace

std::unique_ptr<Decoder> make_deflate64_decoder() { return std::make_unique<Deflate64>(); }

} // namespace kesra::codecs
