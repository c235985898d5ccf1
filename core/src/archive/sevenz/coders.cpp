#include "archive/sevenz/coders.hpp"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "archive/codecs/decoders.hpp"
#include "archive/codecs/lzma_memory.hpp"
#include "archive/ppmd/ppmd_h.hpp"
#include "kesra/crypto.hpp"
#include "util/byte_order.hpp"
#include "util/fd.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra::sevenz::detail {

CoreError damaged(std::string message) {
    return CoreError::corrupt_archive(ArchiveIssue{IssueReason::damaged, std::nullopt, std::move(message), nullptr});
}

namespace {

// `named`: a method 7-Zip writes that we know by name but do not decode.
enum class Kind : std::uint8_t { copy, lzma, lzma2, filter, deflate, deflate64, bzip2, aes, bcj2, ppmd, riscv, named };

struct Method {
    std::initializer_list<std::uint8_t> id;
    const char* name;
    Kind kind;
    lzma_vli filter = LZMA_VLI_UNKNOWN; // the liblzma filter of Kind::filter, LZMA and LZMA2
};

const Method kMethods[] = {
    {{0x00}, "Copy", Kind::copy},
    {{0x03}, "Delta", Kind::filter, LZMA_FILTER_DELTA},
    {{0x0A}, "ARM64", Kind::filter, LZMA_FILTER_ARM64},
    {{0x0B}, "RISCV", Kind::riscv},
    {{0x21}, "LZMA2", Kind::lzma2, LZMA_FILTER_LZMA2},
    {{0x03, 0x01, 0x01}, "LZMA", Kind::lzma, LZMA_FILTER_LZMA1EXT},
    {{0x03, 0x03, 0x01, 0x03}, "BCJ", Kind::filter, LZMA_FILTER_X86},
    {{0x03, 0x03, 0x01, 0x1B}, "BCJ2", Kind::bcj2},
    {{0x03, 0x03, 0x02, 0x05}, "PPC", Kind::filter, LZMA_FILTER_POWERPC},
    {{0x03, 0x03, 0x04, 0x01}, "IA64", Kind::filter, LZMA_FILTER_IA64},
    {{0x03, 0x03, 0x05, 0x01}, "ARM", Kind::filter, LZMA_FILTER_ARM},
    {{0x03, 0x03, 0x07, 0x01}, "ARMT", Kind::filter, LZMA_FILTER_ARMTHUMB},
    {{0x03, 0x03, 0x08, 0x05}, "SPARC", Kind::filter, LZMA_FILTER_SPARC},
    {{0x03, 0x04, 0x01}, "PPMD", Kind::ppmd},
    {{0x04, 0x01, 0x08}, "Deflate", Kind::deflate},
    {{0x04, 0x01, 0x09}, "Deflate64", Kind::deflate64},
    {{0x04, 0x02, 0x02}, "BZip2", Kind::bzip2},
    {{0x06, 0xF1, 0x07, 0x01}, "7zAES", Kind::aes},
};

const Method* find_method(std::span<const std::uint8_t> id) {
    for (const auto& m : kMethods) {
        if (std::equal(id.begin(), id.end(), m.id.begin(), m.id.end())) return &m;
    }
    return nullptr;
}

CoreError unsupported(std::span<const std::uint8_t> id) {
    return CoreError::unsupported_archive(ArchiveIssue{IssueReason::method, std::nullopt,
                                                       "7z compression method " + method_name(id) + " is not supported",
                                                       nullptr});
}

CoreError memory_refused(std::string_view what) {
    return CoreError::unsupported_archive(ArchiveIssue{
        IssueReason::memory, std::nullopt, "7z " + std::string(what) + " needs more memory than allowed", nullptr});
}

CoreError truncated() { return damaged("7z data ends before its declared size"); }

constexpr std::size_t kChunk = 64 * 1024;

// One pack stream, read straight from the file.
class PackStream final : public Stream {
public:
    PackStream(int fd, PackRange range) : fd_(fd), range_(range) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::uint64_t left = range_.size - done_;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
        if (want == 0) return std::size_t{0};
        auto n = util::pread_full(fd_, out.first(want), range_.offset + done_);
        if (!n.ok()) return damaged("7z archive could not be read: " + n.error().message());
        if (*n < want) return damaged("7z archive is truncated");
        done_ += want;
        return want;
    }

private:
    int fd_;
    PackRange range_;
    std::uint64_t done_ = 0;
};

// Fills `out` from `in` as far as it goes; short only at the input's end.
Result<std::size_t> read_some(Stream& in, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        KESRA_TRY_ASSIGN(n, in.read(out.subspan(got)));
        if (n == 0) break;
        got += n;
    }
    return got;
}

// A coder's output is exactly its declared size: shorter is damage, longer is cut.
class Bounded : public Stream {
public:
    explicit Bounded(std::uint64_t size) : left_(size) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) final {
        if (left_ == 0) return std::size_t{0};
        const auto want = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(left_, out.size())));
        KESRA_TRY_ASSIGN(n, produce(want));
        if (n == 0) return truncated();
        left_ -= n;
        return n;
    }

protected:
    // At least one byte unless the coder's input ended.
    virtual Result<std::size_t> produce(std::span<std::uint8_t> out) = 0;

private:
    std::uint64_t left_;
};

class CopyStream final : public Bounded {
public:
    CopyStream(std::unique_ptr<Stream> in, std::uint64_t size) : Bounded(size), in_(std::move(in)) {}

private:
    Result<std::size_t> produce(std::span<std::uint8_t> out) override { return in_->read(out); }
    std::unique_ptr<Stream> in_;
};

// A coder's output as LZMA2 uncompressed chunks, so that liblzma's BCJ and Delta filters, which
// only run over an LZMA coder, also run over Copy, Deflate, BZip2 and PPMd.
class Lzma2Framing final : public Stream {
public:
    static constexpr std::size_t kChunkMax = 65536; // what one LZMA2 chunk header can count
    static constexpr std::uint8_t kDictProps = 8;   // a 64 KiB dictionary, one chunk's worth

    explicit Lzma2Framing(std::unique_ptr<Stream> in) : in_(std::move(in)), chunk_(3 + kChunkMax) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (pos_ == have_) {
            if (ended_) return std::size_t{0};
            KESRA_TRY_ASSIGN(n, read_some(*in_, std::span<std::uint8_t>(chunk_).subspan(3)));
            if (n == 0) {
                chunk_[0] = 0x00; // the end of the LZMA2 data
                have_ = 1;
                ended_ = true;
            } else {
                chunk_[0] = first_ ? 0x01 : 0x02; // uncompressed; the first one resets the dictionary
                chunk_[1] = static_cast<std::uint8_t>((n - 1) >> 8);
                chunk_[2] = static_cast<std::uint8_t>(n - 1);
                have_ = 3 + n;
                first_ = false;
            }
            pos_ = 0;
        }
        const std::size_t n = std::min(out.size(), have_ - pos_);
        std::memcpy(out.data(), chunk_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::unique_ptr<Stream> in_;
    std::vector<std::uint8_t> chunk_;
    std::size_t pos_ = 0;
    std::size_t have_ = 0;
    bool first_ = true;
    bool ended_ = false;
};

// One link of a liblzma chain: a coder with the size of its output, or, without a coder, the
// LZMA2 that reads Lzma2Framing.
struct ChainLink {
    const Coder* coder = nullptr;
    std::uint64_t out_size = 0;
};

// A chain of liblzma raw filters: BCJ and Delta filters over LZMA, LZMA2 or framed data.
class LzmaStream final : public Bounded {
public:
    LzmaStream(std::unique_ptr<Stream> in, std::uint64_t size) : Bounded(size), in_(std::move(in)), buf_(kChunk) {
        strm_.allocator = memory_.allocator();
    }
    ~LzmaStream() override {
        lzma_end(&strm_);
        for (auto& f : filters_) std::free(f.options);
    }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    // Filters from the output side down; the last is LZMA or LZMA2, whose dictionary is cut to the
    // size it decodes (no valid stream refers further back than its own output). LZMA is told its
    // size, so that it ends there with or without an end marker and the filters above flush.
    Status init(std::span<const ChainLink> chain, std::uint64_t memory_limit) {
        for (const ChainLink& link : chain) {
            if (link.coder == nullptr) {
                lzma_filter f{LZMA_FILTER_LZMA2, nullptr};
                if (lzma_properties_decode(&f, nullptr, &Lzma2Framing::kDictProps, 1) != LZMA_OK) {
                    return damaged("7z filter chain is damaged");
                }
                filters_.push_back(f);
                continue;
            }
            const Method* m = find_method(link.coder->id);
            lzma_filter f{m->filter, nullptr};
            if (lzma_properties_decode(&f, nullptr, link.coder->props.data(), link.coder->props.size()) != LZMA_OK) {
                return damaged("7z " + std::string(m->name) + " properties are damaged");
            }
            filters_.push_back(f);
            if (m->kind == Kind::lzma || m->kind == Kind::lzma2) {
                auto* opt = static_cast<lzma_options_lzma*>(f.options);
                const std::uint64_t need = std::max<std::uint64_t>(link.out_size, LZMA_DICT_SIZE_MIN);
                if (opt->dict_size > need) opt->dict_size = static_cast<std::uint32_t>(need);
                if (m->kind == Kind::lzma) {
                    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
                    opt->ext_size_low = static_cast<std::uint32_t>(link.out_size);
                    opt->ext_size_high = static_cast<std::uint32_t>(link.out_size >> 32);
                }
            }
        }
        filters_.push_back({LZMA_VLI_UNKNOWN, nullptr});
        const std::uint64_t usage = lzma_raw_decoder_memusage(filters_.data());
        if (usage == UINT64_MAX) return damaged("7z filter chain is damaged");
        if (usage > memory_limit) return memory_refused("LZMA dictionary");
        const lzma_ret r = lzma_raw_decoder(&strm_, filters_.data());
        if (r == LZMA_MEM_ERROR) return memory_refused("LZMA dictionary");
        if (r != LZMA_OK) return damaged("7z filter chain is damaged");
        return ok_status();
    }

private:
    Result<std::size_t> produce(std::span<std::uint8_t> out) override {
        strm_.next_out = out.data();
        strm_.avail_out = out.size();
        while (strm_.avail_out == out.size() && !ended_) {
            if (strm_.avail_in == 0 && !input_ended_) {
                KESRA_TRY_ASSIGN(n, in_->read(buf_));
                input_ended_ = n == 0;
                strm_.next_in = buf_.data();
                strm_.avail_in = n;
            }
            const std::size_t in_before = strm_.avail_in;
            const lzma_ret r = lzma_code(&strm_, LZMA_RUN);
            if (r == LZMA_STREAM_END) {
                ended_ = true;
            } else if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) {
                return memory_refused("LZMA dictionary");
            } else if (r != LZMA_OK) {
                return damaged("7z LZMA data is damaged");
            } else if (input_ended_ && strm_.avail_in == in_before && strm_.avail_out == out.size()) {
                break; // nothing more comes out of what is there
            }
        }
        return out.size() - strm_.avail_out;
    }

    std::unique_ptr<Stream> in_;
    std::vector<std::uint8_t> buf_;
    std::vector<lzma_filter> filters_;
    codecs::LzmaMemory memory_; // the dictionary's; outlives lzma_end in the destructor
    lzma_stream strm_ = LZMA_STREAM_INIT;
    bool input_ended_ = false;
    bool ended_ = false;
};

// The RISC-V branch converter, backwards: JAL targets and AUIPC pairs that the encoder made
// absolute (and stored big-endian) become relative to `pos` again. Returns how far the bytes are
// final; an instruction that may still continue past the end waits for more.
std::size_t riscv_decode(std::span<std::uint8_t> b, std::uint32_t pos) {
    if (b.size() < 8) return 0;
    const std::size_t last = b.size() - 8;
    std::size_t i = 0;
    for (; i <= last; i += 2) {
        std::uint32_t inst = b[i];
        const std::uint32_t pc = pos + static_cast<std::uint32_t>(i);
        if (inst == 0xEF) {
            // JAL with rd x1 or x5.
            const std::uint32_t b1 = b[i + 1];
            if ((b1 & 0x0D) != 0) continue;
            const std::uint32_t b2 = b[i + 2], b3 = b[i + 3];
            std::uint32_t addr = ((b1 & 0xF0) << 13) | (b2 << 9) | (b3 << 1);
            addr -= pc;
            b[i + 1] = static_cast<std::uint8_t>((b1 & 0x0F) | ((addr >> 8) & 0xF0));
            b[i + 2] = static_cast<std::uint8_t>(((addr >> 16) & 0x0F) | ((addr >> 7) & 0x10) | ((addr << 4) & 0xE0));
            b[i + 3] = static_cast<std::uint8_t>(((addr >> 4) & 0x7F) | ((addr >> 13) & 0x80));
            i += 4 - 2;
        } else if ((inst & 0x7F) == 0x17) {
            // AUIPC and the instruction after it.
            inst = util::le32(&b[i]);
            std::uint32_t inst2;
            if (inst & 0xE80) {
                // rd is neither x0 nor x2: the encoder left a pair it did not convert in a form of
                // its own; anything else is no pair.
                inst2 = util::le32(&b[i + 4]);
                if ((((inst << 8) ^ (inst2 - 3)) & 0xF8003) != 0) {
                    i += 6 - 2;
                    continue;
                }
                std::uint32_t addr = inst & 0xFFFFF000;
                addr += inst2 >> 20;
                inst = 0x17 | (2 << 7) | (inst2 << 12);
                inst2 = addr;
            } else {
                // rd x0 or x2 marks a converted pair: the register of the second instruction is in
                // the top bits, the absolute address after it.
                const std::uint32_t inst2_rs1 = inst >> 27;
                if (((inst - 0x3117) << 18) >= (inst2_rs1 & 0x1D)) {
                    i += 4 - 2;
                    continue;
                }
                std::uint32_t addr = util::be32(&b[i + 4]);
                addr -= pc;
                inst2 = (inst >> 12) | (addr << 20);
                inst = 0x17 | (inst2_rs1 << 7) | ((addr + 0x800) & 0xFFFFF000);
            }
            util::put_le32(&b[i], inst);
            util::put_le32(&b[i + 4], inst2);
            i += 8 - 2;
        }
    }
    return i;
}

// The RISC-V filter over any coder's output; liblzma 5.4 does not have it.
class RiscvStream final : public Bounded {
public:
    RiscvStream(std::unique_ptr<Stream> in, std::uint64_t size) : Bounded(size), in_(std::move(in)), buf_(kChunk) {}

private:
    Result<std::size_t> produce(std::span<std::uint8_t> out) override {
        if (pos_ == ready_) {
            std::memmove(buf_.data(), buf_.data() + pos_, have_ - pos_);
            have_ -= pos_;
            pos_ = ready_ = 0;
            while (have_ < buf_.size() && !ended_) {
                KESRA_TRY_ASSIGN(n, in_->read(std::span<std::uint8_t>(buf_).subspan(have_)));
                if (n == 0)
                    ended_ = true;
                else
                    have_ += n;
            }
            const std::size_t done = riscv_decode(std::span<std::uint8_t>(buf_).first(have_), now_);
            now_ += static_cast<std::uint32_t>(done);
            ready_ = ended_ ? have_ : done;
        }
        const std::size_t n = std::min(out.size(), ready_ - pos_);
        std::memcpy(out.data(), buf_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    std::unique_ptr<Stream> in_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0, ready_ = 0, have_ = 0;
    std::uint32_t now_ = 0; // the position of buf_[0] in the output, as the filter counts it
    bool ended_ = false;
};

// The shared Deflate, Deflate64 and BZip2 decoders over a coder input.
class CodecStream final : public Bounded, private codecs::ByteSource {
public:
    CodecStream(std::unique_ptr<Stream> in, std::unique_ptr<codecs::Decoder> decoder, std::uint64_t size)
        : Bounded(size), in_(std::move(in)), decoder_(std::move(decoder)), buf_(kChunk) {}

private:
    Result<std::span<const std::uint8_t>> peek() override {
        if (pos_ == have_ && !ended_) {
            KESRA_TRY_ASSIGN(n, in_->read(buf_));
            ended_ = n == 0;
            pos_ = 0;
            have_ = n;
        }
        return std::span<const std::uint8_t>(buf_).subspan(pos_, have_ - pos_);
    }
    void consume(std::size_t n) override { pos_ += n; }

    Result<std::size_t> produce(std::span<std::uint8_t> out) override {
        if (decoder_->finished()) return std::size_t{0};
        return decoder_->decode(*this, out);
    }

    std::unique_ptr<Stream> in_;
    std::unique_ptr<codecs::Decoder> decoder_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t have_ = 0;
    bool ended_ = false;
};

// PPMd variant H over a coder input.
class PpmdStream final : public Bounded {
public:
    PpmdStream(std::unique_ptr<Stream> in, std::uint64_t size, std::unique_ptr<PpmdDecoder> decoder)
        : Bounded(size), in_(std::move(in)), decoder_(std::move(decoder)) {}

private:
    Result<std::size_t> produce(std::span<std::uint8_t> out) override { return decoder_->decode(*in_, out); }

    std::unique_ptr<Stream> in_;
    std::unique_ptr<PpmdDecoder> decoder_;
};

// 7zAES: AES-256-CBC under a key stretched from salt and password by 2^cycles SHA-256 rounds.
class AesStream final : public Bounded {
public:
    AesStream(std::unique_ptr<Stream> in, std::uint64_t size, const SecretBytes& key, std::array<std::uint8_t, 16> iv)
        : Bounded(size), in_(std::move(in)), key_(key.clone()), iv_(iv), buf_(kChunk) {}

private:
    Result<std::size_t> produce(std::span<std::uint8_t> out) override {
        if (pos_ == have_) {
            KESRA_TRY_ASSIGN(n, read_some(*in_, buf_));
            if (n % 16 != 0) return damaged("7z encrypted data is not a whole number of blocks");
            if (n == 0) return std::size_t{0};
            std::array<std::uint8_t, 16> next_iv;
            std::memcpy(next_iv.data(), buf_.data() + n - 16, 16);
            KESRA_TRY(crypto::aes256_cbc_decrypt(key_.bytes(), iv_, std::span(buf_).first(n), std::span(buf_).first(n)));
            iv_ = next_iv;
            pos_ = 0;
            have_ = n;
        }
        const std::size_t n = std::min(out.size(), have_ - pos_);
        std::memcpy(out.data(), buf_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    std::unique_ptr<Stream> in_;
    SecretBytes key_;
    std::array<std::uint8_t, 16> iv_;
    SecretBytes buf_;
    std::size_t pos_ = 0;
    std::size_t have_ = 0;
};

// One coder input read a byte at a time.
class ByteInput {
public:
    explicit ByteInput(std::unique_ptr<Stream> in) : in_(std::move(in)), buf_(kChunk) {}
    Result<std::optional<std::uint8_t>> next() {
        if (pos_ == have_) {
            KESRA_TRY_ASSIGN(n, in_->read(buf_));
            if (n == 0) return std::optional<std::uint8_t>();
            pos_ = 0;
            have_ = n;
        }
        return std::optional<std::uint8_t>(buf_[pos_++]);
    }
    Result<std::uint8_t> need() {
        KESRA_TRY_ASSIGN(b, next());
        if (!b) return damaged("7z BCJ2 data is damaged");
        return *b;
    }

private:
    std::unique_ptr<Stream> in_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t have_ = 0;
};

// BCJ2: x86 calls and jumps whose targets were made absolute and moved to two streams of their own;
// a range-coded bit per candidate opcode says whether it was converted.
class Bcj2Stream final : public Bounded {
public:
    Bcj2Stream(std::array<std::unique_ptr<Stream>, 4> in, std::uint64_t size)
        : Bounded(size), main_(std::move(in[0])), call_(std::move(in[1])), jump_(std::move(in[2])),
          rc_(std::move(in[3])) {
        prob_.fill(kProbInit);
    }

private:
    static constexpr std::uint16_t kProbInit = 1024; // half of 2^11
    static constexpr std::uint32_t kTop = 1u << 24;

    Result<bool> bit(std::uint16_t& prob) {
        const std::uint32_t bound = (range_ >> 11) * prob;
        bool one;
        if (code_ < bound) {
            range_ = bound;
            prob = static_cast<std::uint16_t>(prob + ((2048 - prob) >> 5));
            one = false;
        } else {
            range_ -= bound;
            code_ -= bound;
            prob = static_cast<std::uint16_t>(prob - (prob >> 5));
            one = true;
        }
        if (range_ < kTop) {
            KESRA_TRY_ASSIGN(b, rc_.need());
            range_ <<= 8;
            code_ = code_ << 8 | b;
        }
        return one;
    }

    Result<std::size_t> produce(std::span<std::uint8_t> out) override {
        if (!started_) {
            for (int i = 0; i < 5; ++i) {
                KESRA_TRY_ASSIGN(b, rc_.need());
                code_ = code_ << 8 | b;
            }
            started_ = true;
        }
        std::size_t n = 0;
        while (n < out.size()) {
            if (pending_pos_ < pending_.size()) {
                out[n++] = pending_[pending_pos_++];
                continue;
            }
            KESRA_TRY_ASSIGN(next, main_.next());
            if (!next) break;
            const std::uint8_t b = *next;
            out[n++] = b;
            ++position_;
            const bool candidate = (b & 0xFE) == 0xE8 || (prev_ == 0x0F && (b & 0xF0) == 0x80);
            if (!candidate) {
                prev_ = b;
                continue;
            }
            std::uint16_t& prob = b == 0xE8 ? prob_[prev_] : b == 0xE9 ? prob_[256] : prob_[257];
            KESRA_TRY_ASSIGN(converted, bit(prob));
            if (!converted) {
                prev_ = b;
                continue;
            }
            ByteInput& from = b == 0xE8 ? call_ : jump_;
            std::uint32_t target = 0;
            for (int i = 0; i < 4; ++i) {
                KESRA_TRY_ASSIGN(t, from.need());
                target = target << 8 | t;
            }
            const std::uint32_t relative = target - (position_ + 4);
            for (std::size_t i = 0; i < 4; ++i) pending_[i] = static_cast<std::uint8_t>(relative >> (8 * i));
            pending_pos_ = 0;
            prev_ = static_cast<std::uint8_t>(relative >> 24);
            position_ += 4;
        }
        return n;
    }

    ByteInput main_, call_, jump_, rc_;
    std::array<std::uint16_t, 258> prob_{};
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint32_t code_ = 0;
    bool started_ = false;
    std::uint8_t prev_ = 0;
    std::uint32_t position_ = 0; // bytes put out so far, as the encoder counted them
    std::array<std::uint8_t, 4> pending_{};
    std::size_t pending_pos_ = 4;
};

struct AesProps {
    unsigned cycles = 0;
    std::vector<std::uint8_t> salt;
    std::array<std::uint8_t, 16> iv{};
};

Result<AesProps> aes_props(const Coder& coder) {
    const auto& p = coder.props;
    if (p.empty()) return damaged("7z AES properties are damaged");
    AesProps a;
    a.cycles = p[0] & 0x3F;
    if ((p[0] & 0xC0) == 0) return a;
    if (p.size() < 2) return damaged("7z AES properties are damaged");
    const std::size_t salt_size = ((p[0] >> 7) & 1u) + (p[1] >> 4);
    const std::size_t iv_size = ((p[0] >> 6) & 1u) + (p[1] & 0x0Fu);
    if (p.size() != 2 + salt_size + iv_size) return damaged("7z AES properties are damaged");
    a.salt.assign(p.begin() + 2, p.begin() + 2 + static_cast<std::ptrdiff_t>(salt_size));
    std::copy_n(p.begin() + 2 + static_cast<std::ptrdiff_t>(salt_size), iv_size, a.iv.begin());
    return a;
}

// Rounds of 7zAES key stretching we accept; 7-Zip writes 2^19, and more would let an archive
// stall the job for minutes before the first byte.
constexpr unsigned kMaxCycles = 24;

Result<SecretBytes> stretch_key(const AesProps& a, const SecretBytes& password) {
    SecretBytes key(std::size_t{32});
    if (a.cycles == 0x3F) {
        // No stretching: salt and password, cut or padded to 32 bytes.
        std::size_t n = 0;
        for (auto b : a.salt) if (n < 32) key.span()[n++] = b;
        for (auto b : password.bytes()) if (n < 32) key.span()[n++] = b;
        return key;
    }
    if (a.cycles > kMaxCycles) {
        return CoreError::unsupported_archive(ArchiveIssue{IssueReason::feature, std::nullopt,
                                                           "7z key stretching of 2^" + std::to_string(a.cycles) +
                                                               " rounds is not supported",
                                                           nullptr});
    }
    // Each round hashes salt, password and the round number as 8 little-endian bytes. The hash
    // runs over the rounds one after the other, so a batch of rounds goes to it in one call.
    const std::size_t round_size = a.salt.size() + password.size() + 8;
    const std::uint64_t rounds = 1ull << fuzz_costs::pick(a.cycles, std::min(a.cycles, 4u));
    const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(rounds, 256));
    SecretBytes rounds_buf(round_size * batch);
    for (std::size_t k = 0; k < batch; ++k) {
        auto round = rounds_buf.span().subspan(k * round_size, round_size);
        std::copy(a.salt.begin(), a.salt.end(), round.begin());
        std::copy(password.bytes().begin(), password.bytes().end(),
                  round.begin() + static_cast<std::ptrdiff_t>(a.salt.size()));
    }
    // A batch starts at a multiple of its size, at most 256: within it only the counter's low
    // byte differs, and that byte is the round's place in the batch.
    std::uint8_t* const counters = rounds_buf.span().data() + round_size - 8;
    for (std::size_t k = 0; k < batch; ++k) counters[k * round_size] = static_cast<std::uint8_t>(k);
    crypto::Sha256 sha;
    for (std::uint64_t i = 0; i < rounds; i += batch) {
        std::uint8_t high[7];
        for (std::size_t b = 0; b < 7; ++b) high[b] = static_cast<std::uint8_t>(i >> (8 * (b + 1)));
        for (std::size_t k = 0; k < batch; ++k) std::memcpy(counters + k * round_size + 1, high, sizeof high);
        sha.update(rounds_buf.bytes());
    }
    KESRA_TRY_ASSIGN(digest, sha.finish());
    std::copy(digest.begin(), digest.end(), key.span().begin());
    explicit_bzero(digest.data(), digest.size());
    return key;
}

// Where each folder stream comes from: out-stream -> coder, in-stream -> bind pair or pack stream.
struct Graph {
    const Folder& folder;
    std::vector<std::uint32_t> coder_of_out;
    std::vector<std::uint32_t> first_in;
    std::vector<std::optional<std::uint32_t>> bound_out_of_in; // in-stream -> out-stream feeding it
    std::vector<std::optional<std::size_t>> pack_of_in;        // in-stream -> pack stream position

    explicit Graph(const Folder& f) : folder(f) {
        std::uint32_t in = 0;
        for (std::uint32_t c = 0; c < f.coders.size(); ++c) {
            first_in.push_back(in);
            in += f.coders[c].in_streams;
            for (std::uint32_t o = 0; o < f.coders[c].out_streams; ++o) coder_of_out.push_back(c);
        }
        bound_out_of_in.resize(in);
        pack_of_in.resize(in);
        for (const auto& bp : f.bind_pairs) bound_out_of_in[bp.in_index] = bp.out_index;
        for (std::size_t k = 0; k < f.packed_streams.size(); ++k) pack_of_in[f.packed_streams[k]] = k;
    }
};

class Builder {
public:
    Builder(int fd, const Folder& folder, std::span<const PackRange> packs, const SecretBytes* password,
            KeyCache& keys, std::uint64_t memory_limit)
        : fd_(fd), graph_(folder), packs_(packs), password_(password), keys_(keys), memory_limit_(memory_limit) {}

    Result<std::unique_ptr<Stream>> out_stream(std::uint32_t out) {
        const std::uint32_t c = graph_.coder_of_out[out];
        const Coder& coder = graph_.folder.coders[c];
        const Method* m = find_method(coder.id);
        const std::uint64_t size = graph_.folder.unpack_sizes[out];
        switch (m->kind) {
        case Kind::filter:
        case Kind::lzma:
        case Kind::lzma2:
            return lzma_chain(c, size);
        case Kind::copy: {
            KESRA_TRY_ASSIGN(in, in_stream(graph_.first_in[c]));
            return std::unique_ptr<Stream>(std::make_unique<CopyStream>(std::move(in), size));
        }
        case Kind::deflate:
        case Kind::deflate64:
        case Kind::bzip2: {
            KESRA_TRY_ASSIGN(in, in_stream(graph_.first_in[c]));
            auto decoder = m->kind == Kind::deflate     ? codecs::make_inflate_decoder()
                           : m->kind == Kind::deflate64 ? codecs::make_deflate64_decoder()
                                                        : codecs::make_bzip2_decoder();
            return std::unique_ptr<Stream>(std::make_unique<CodecStream>(std::move(in), std::move(decoder), size));
        }
        case Kind::aes: {
            if (password_ == nullptr) return CoreError::no_password_candidate();
            KESRA_TRY_ASSIGN(props, aes_props(coder));
            const SecretBytes* key = keys_.find(props.salt, props.cycles);
            if (key == nullptr) {
                KESRA_TRY_ASSIGN(made, stretch_key(props, *password_));
                key = &keys_.put(props.salt, props.cycles, std::move(made));
            }
            KESRA_TRY_ASSIGN(in, in_stream(graph_.first_in[c]));
            return std::unique_ptr<Stream>(std::make_unique<AesStream>(std::move(in), size, *key, props.iv));
        }
        case Kind::bcj2: {
            std::array<std::unique_ptr<Stream>, 4> ins;
            for (std::uint32_t j = 0; j < 4; ++j) {
                KESRA_TRY_ASSIGN(in, in_stream(graph_.first_in[c] + j));
                ins[j] = std::move(in);
            }
            return std::unique_ptr<Stream>(std::make_unique<Bcj2Stream>(std::move(ins), size));
        }
        case Kind::ppmd: {
            // The model's size is fixed by the encoder and cannot be cut: refused before allocation.
            KESRA_TRY_ASSIGN(props, ppmd_props(coder.props));
            KESRA_TRY_ASSIGN(decoder, PpmdDecoder::create(props, memory_limit_));
            KESRA_TRY_ASSIGN(in, in_stream(graph_.first_in[c]));
            return std::unique_ptr<Stream>(std::make_unique<PpmdStream>(std::move(in), size, std::move(decoder)));
        }
        case Kind::riscv: {
            if (!coder.props.empty()) return unsupported(coder.id); // a start offset 7-Zip never writes
            KESRA_TRY_ASSIGN(in, in_stream(graph_.first_in[c]));
            return std::unique_ptr<Stream>(std::make_unique<RiscvStream>(std::move(in), size));
        }
        case Kind::named:
            break;
        }
        return unsupported(coder.id);
    }

private:
    Result<std::unique_ptr<Stream>> in_stream(std::uint32_t in) {
        if (const auto out = graph_.bound_out_of_in[in]) return out_stream(*out);
        const std::size_t k = *graph_.pack_of_in[in];
        return std::unique_ptr<Stream>(std::make_unique<PackStream>(fd_, packs_[k]));
    }

    // Filters stack on the coder that feeds them until an LZMA or LZMA2 coder ends the chain. A
    // filter fed by any other coder, or straight from the archive, ends it over that input framed
    // as LZMA2.
    Result<std::unique_ptr<Stream>> lzma_chain(std::uint32_t top, std::uint64_t size) {
        std::vector<ChainLink> chain;
        std::uint32_t c = top;
        std::uint64_t out_size = size;
        bool framed = false;
        for (;;) {
            const Coder& coder = graph_.folder.coders[c];
            const Method* m = find_method(coder.id);
            chain.push_back({&coder, out_size});
            if (m->kind == Kind::lzma || m->kind == Kind::lzma2) break;
            // liblzma takes at most LZMA_FILTERS_MAX filters, the LZMA one among them.
            if (chain.size() == LZMA_FILTERS_MAX - 1) return unsupported(coder.id);
            const auto feeder = graph_.bound_out_of_in[graph_.first_in[c]];
            const Method* below = feeder ? find_method(graph_.folder.coders[graph_.coder_of_out[*feeder]].id) : nullptr;
            if (below == nullptr ||
                (below->kind != Kind::filter && below->kind != Kind::lzma && below->kind != Kind::lzma2)) {
                chain.push_back({nullptr, out_size});
                framed = true;
                break;
            }
            c = graph_.coder_of_out[*feeder];
            out_size = graph_.folder.unpack_sizes[*feeder];
        }
        KESRA_TRY_ASSIGN(in, in_stream(graph_.first_in[c]));
        if (framed) in = std::make_unique<Lzma2Framing>(std::move(in));
        auto stream = std::make_unique<LzmaStream>(std::move(in), size);
        KESRA_TRY(stream->init(chain, memory_limit_));
        return std::unique_ptr<Stream>(std::move(stream));
    }

    int fd_;
    Graph graph_;
    std::span<const PackRange> packs_;
    const SecretBytes* password_;
    KeyCache& keys_;
    std::uint64_t memory_limit_;
};

} // namespace

const SecretBytes* KeyCache::find(std::span<const std::uint8_t> salt, unsigned cycles) const {
    const auto it = keys_.find({std::vector<std::uint8_t>(salt.begin(), salt.end()), cycles});
    return it == keys_.end() ? nullptr : &it->second;
}

const SecretBytes& KeyCache::put(std::span<const std::uint8_t> salt, unsigned cycles, SecretBytes key) {
    return keys_.insert_or_assign({std::vector<std::uint8_t>(salt.begin(), salt.end()), cycles}, std::move(key))
        .first->second;
}

bool is_aes(const Coder& coder) {
    const Method* m = find_method(coder.id);
    return m != nullptr && m->kind == Kind::aes;
}

std::string method_name(std::span<const std::uint8_t> id) {
    if (const Method* m = find_method(id)) return m->name;
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (auto b : id) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s.empty() ? "(none)" : s;
}

Status folder_check(const Folder& f) {
    if (f.coders.empty()) return damaged("7z folder has no coders");
    std::uint64_t ins = 0, outs = 0;
    for (const auto& c : f.coders) {
        ins += c.in_streams;
        outs += c.out_streams;
    }
    if (outs == 0 || f.bind_pairs.size() != outs - 1 || f.packed_streams.size() + f.bind_pairs.size() != ins ||
        f.unpack_sizes.size() != outs) {
        return damaged("7z folder streams do not add up");
    }
    std::set<std::uint32_t> bound_in, bound_out;
    for (const auto& bp : f.bind_pairs) {
        if (bp.in_index >= ins || bp.out_index >= outs || !bound_in.insert(bp.in_index).second ||
            !bound_out.insert(bp.out_index).second) {
            return damaged("7z folder binds a stream twice");
        }
    }
    for (auto p : f.packed_streams) {
        if (p >= ins || !bound_in.insert(p).second) return damaged("7z folder binds a stream twice");
    }
    if (f.main_out >= outs || bound_out.count(f.main_out) != 0) return damaged("7z folder has no main stream");
    for (const auto& c : f.coders) {
        const Method* m = find_method(c.id);
        if (m == nullptr || m->kind == Kind::named) return unsupported(c.id);
        const std::uint32_t ins_wanted = m->kind == Kind::bcj2 ? 4 : 1;
        if (c.in_streams != ins_wanted || c.out_streams != 1) {
            return damaged("7z coder has an unexpected number of streams");
        }
    }
    // Every coder must hang below the main stream exactly once: with every stream bound once, a
    // walk from the main output that meets a coder twice has found a loop.
    Graph g(f);
    std::vector<bool> seen(f.coders.size());
    std::vector<std::uint32_t> todo = {f.main_out};
    while (!todo.empty()) {
        const std::uint32_t c = g.coder_of_out[todo.back()];
        todo.pop_back();
        if (seen[c]) return damaged("7z folder coders form a loop");
        seen[c] = true;
        for (std::uint32_t j = 0; j < f.coders[c].in_streams; ++j) {
            if (const auto feeder = g.bound_out_of_in[g.first_in[c] + j]) todo.push_back(*feeder);
        }
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) return damaged("7z folder has a coder nothing uses");
    return ok_status();
}

Result<std::unique_ptr<Stream>> folder_stream(int fd, const Folder& folder, std::span<const PackRange> packs,
                                              const SecretBytes* password, KeyCache& keys,
                                              std::uint64_t memory_limit) {
    KESRA_TRY(folder_check(folder));
    Builder b(fd, folder, packs, password, keys, memory_limit);
    return b.out_stream(folder.main_out);
}

} // namespace kesra::sevenz::detail
