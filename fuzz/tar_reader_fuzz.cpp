// libFuzzer target: our tar reader over arbitrary bytes, every entry read to its end (sparse holes
// included) up to a bound. Any outcome but an error value or the content is a bug, and no entry
// may hand out more bytes than its size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/extract/tar_reader.hpp"

namespace {

class MemoryInput final : public kesra::extract::tar::Input {
public:
    MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    kesra::Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // Short reads on purpose: the reader must not rely on full ones.
        const std::size_t n = std::min({out.size(), left_, std::size_t{1} + left_ % 4099});
        std::memcpy(out.data(), data_, n);
        data_ += n;
        left_ -= n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra::extract;
    (void)tar::looks_like_tar({data, size});
    MemoryInput in(data, size);
    tar::Reader reader(in);
    std::vector<std::uint8_t> buf(65536);
    std::uint64_t total = 0;
    constexpr std::uint64_t kBound = 64u << 20;
    for (int entries = 0; entries < 100000 && total < kBound; ++entries) {
        auto entry = reader.next();
        if (!entry.ok() || !*entry)
            break;
        std::uint64_t got = 0;
        while (total < kBound) {
            auto n = reader.read(buf);
            if (!n.ok() || *n == 0)
                break;
            got += *n;
            total += *n;
        }
        if (got > (*entry)->size)
            __builtin_trap();
    }
    return 0;
}
