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
    // Far above the seeds' 40 KB of content. A failed read makes the next one parse the whole
    // cabinet again, so a few failures are enough to cover that; each member failing in turn would
    // cost members x members header reads, a path the program never takes (it stops at the first).
    constexpr std::uint64_t kMaxOut = 1u << 20;
    constexpr int kMaxFailures = 4;
    std::uint64_t total = 0;
    int failures = 0;
    const std::size_t count = (*cab)->members().size();
    // In order, then the last member again, which sends the reader back into its folder.
    for (std::size_t k = 0; k <= count && total < kMaxOut && failures < kMaxFailures; ++k) {
        const std::size_t i = k < count ? k : count - 1;
        if (count == 0 || !(*cab)->select(i).ok())
            continue;
        for (;;) {
            auto n = (*cab)->read(buf);
            if (!n.ok())
                ++failures;
            if (!n.ok() || *n == 0 || (total += *n) >= kMaxOut)
                break;
        }
    }
    return 0;
}
