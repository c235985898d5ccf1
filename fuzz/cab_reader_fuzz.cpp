// libFuzzer target: our cabinet reader over arbitrary bytes, every member selected and read to
// its end, also out of order. Any outcome but an error value or the content is a bug.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "archive/cab/reader.hpp"

namespace {

class MemorySource final : public kesra::cab::ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    kesra::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= bytes_.size())
            return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    kesra::Result<std::uint64_t> size() override { return std::uint64_t{bytes_.size()}; }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    MemorySource source({data, size});
    CancelFlag cancel{false};
    auto cab = cab::Cabinet::open(source, cancel);
    if (!cab.ok())
        return 0;
    static std::vector<std::uint8_t> buf(65536); // one for the run, not one per input
    std::uint64_t total = 0;
    const std::size_t count = (*cab)->members().size();
    // In order, then the last member again, which sends the reader back into its folder.
    for (std::size_t k = 0; k <= count && total < (64u << 20); ++k) {
        const std::size_t i = k < count ? k : count - 1;
        if (count == 0 || !(*cab)->select(i).ok())
            continue;
        for (;;) {
            auto n = (*cab)->read(buf);
            if (!n.ok() || *n == 0 || (total += *n) >= (64u << 20))
                break;
        }
    }
    return 0;
}
