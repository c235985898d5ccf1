// libFuzzer target: Deflate decoding by igzip against zlib over arbitrary bytes, raw or as gzip
// members one after the other (the first byte picks which, and the pieces the input is fed in).
// Any outcome but an error value or the content is a bug, and where both decoders accept a stream
// they must give the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "archive/codecs/inflate.hpp"

namespace {

using kesra::codecs::Inflater;

struct Decoded {
    bool ok = false;
    std::string bytes;
};

Decoded decode(Inflater::Wrapper wrapper, Inflater::Engine engine, std::span<const std::uint8_t> in,
               std::size_t piece) {
    constexpr std::size_t kBound = 16u << 20;
    Inflater inflater(wrapper, engine);
    Decoded d;
    if (!inflater.ready())
        return d;
    std::vector<std::uint8_t> out(65536);
    for (;;) {
        const Inflater::Step step = inflater.run(in.first(std::min(in.size(), piece)), out);
        in = in.subspan(step.used);
        d.bytes.append(reinterpret_cast<const char*>(out.data()), step.made);
        if (step.error || step.memory || d.bytes.size() > kBound)
            return d;
        if (step.end) {
            // Another gzip member may follow, as the stream source reads them.
            if (wrapper == Inflater::Wrapper::raw || in.size() < 2 || in[0] != 0x1F || in[1] != 0x8B) {
                d.ok = true;
                return d;
            }
            if (!inflater.reset())
                return d;
            continue;
        }
        if (step.used == 0 && step.made == 0)
            return d; // cut short
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const Inflater::Wrapper wrapper = (data[0] & 1) != 0 ? Inflater::Wrapper::gzip : Inflater::Wrapper::raw;
    const std::size_t piece = (data[0] & 2) != 0 ? 7 : 65536;
    const std::span<const std::uint8_t> in(data + 1, size - 1);
    const Decoded igzip = decode(wrapper, Inflater::Engine::igzip, in, piece);
    const Decoded zlib = decode(wrapper, Inflater::Engine::zlib, in, piece);
    if (igzip.ok && zlib.ok && igzip.bytes != zlib.bytes)
        std::abort();
    return 0;
}
