/*
 * Feeds one deflate stream at a time through igzip or zlib behind a single step interface. The
 * constructor prepares the chosen engine; each run points it at the caller's buffers and reports
 * the bytes consumed and produced, while the decoder state carries over to the next call. After a
 * stream ends, reset makes the same state ready for another.
 */
#include "archive/codecs/inflate.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>

namespace kesra::codecs {
namespace {

constexpr std::size_t kMaxCall = 1u << 30; // both libraries count in 32 bits

// igzip's verdicts in the words zlib gives for the same fault.
const char* igzip_error_text(int r) {
    switch (r) {
    case ISAL_INVALID_BLOCK:
        return "invalid block type";
    case ISAL_INVALID_SYMBOL:
        return "invalid code";
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
        return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
        return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
        return "incorrect data check";
    case ISAL_NEED_DICT:
        return "need dictionary";
    default:
        return "bad data";
    }
}

} // namespace

struct Inflater::State {
    z_stream z{};
    bool z_open = false;
    inflate_state isal{};
};

Inflater::Inflater(Wrapper wrapper, Engine engine) : wrapper_(wrapper), engine_(engine) {
    state_.reset(new (std::nothrow) State);
    if (!state_)
        return;
    if (engine_ == Engine::zlib) {
        // 15 is deflate's largest window, 32 KiB; adding 16 makes zlib expect a gzip header and
        // trailer, and the minus sign means raw data with neither.
        state_->z_open = inflateInit2(&state_->z, wrapper_ == Wrapper::gzip ? 15 + 16 : -15) == Z_OK;
        ready_ = state_->z_open;
        return;
    }
    ready_ = reset();
}

Inflater::~Inflater() {
    if (state_ && state_->z_open)
        inflateEnd(&state_->z);
}

bool Inflater::reset() {
    if (!state_)
        return false;
    if (engine_ == Engine::zlib)
        return state_->z_open && inflateReset(&state_->z) == Z_OK;
    isal_inflate_init(&state_->isal);
    // Set after isal_inflate_init, which clears the flag.
    state_->isal.crc_flag = wrapper_ == Wrapper::gzip ? ISAL_GZIP : ISAL_DEFLATE;
    return true;
}

Inflater::Step Inflater::run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    Step step;
    // A span over 1 GiB is offered only in part; `used` and `made` tell the caller where to go on.
    const auto in_size = static_cast<std::uint32_t>(std::min(in.size(), kMaxCall));
    const auto out_size = static_cast<std::uint32_t>(std::min(out.size(), kMaxCall));
    if (engine_ == Engine::zlib) {
        z_stream& z = state_->z;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = in_size;
        z.next_out = out.data();
        z.avail_out = out_size;
        const int r = inflate(&z, Z_NO_FLUSH);
        step.used = in_size - z.avail_in;
        step.made = out_size - z.avail_out;
        // Z_BUF_ERROR means only that no progress was possible with these buffers, so it is not
        // reported as damage.
        if (r == Z_STREAM_END)
            step.end = true;
        else if (r == Z_MEM_ERROR)
            step.memory = true;
        else if (r != Z_OK && r != Z_BUF_ERROR)
            step.error = z.msg ? z.msg : "bad data";
        return step;
    }
    inflate_state& s = state_->isal;
    s.next_in = const_cast<std::uint8_t*>(in.data());
    s.avail_in = in_size;
    s.next_out = out.data();
    s.avail_out = out_size;
    const int r = isal_inflate(&s);
    // At the end of a stream igzip gives back the whole bytes it read ahead of it.
    step.used = in_size - s.avail_in;
    step.made = out_size - s.avail_out;
    // ISAL_NEED_DICT is a positive code, so testing for negative results alone would miss it.
    if (r < 0 || r == ISAL_NEED_DICT)
        step.error = igzip_error_text(r);
    else if (s.block_state == ISAL_BLOCK_FINISH)
        step.end = true;
    return step;
}

} // namespace kesra::codecs
