// libFuzzer target: the 7z reader over arbitrary bytes (behind the stub for an executable), opened
// with a password and walked with its entries read up to a small budget; then the same bytes as a
// raw PPMd stream, whose order and small model size come from the first two bytes, so that the
// model restarts and glues its free blocks often. Any outcome but an error value or the content is a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "archive/ppmd/ppmd_h.hpp"
#include "archive/sevenz/reader.hpp"
#include "kesra/archive_detect.hpp"

namespace {

using namespace kesra;

// The output read per input, each read asking for no more than is left of it: a read fills the
// whole span it is given (up to the entry's declared size), so reads of 64 KiB made every input
// derived from a PPMd seed decode all of the seed's 10 KiB, and one declaring a larger size 64 KiB,
// at about half a microsecond a byte under the sanitizer. The models' deep paths come sooner from
// the small models of the raw stream below; what only a long text reaches (a context whose rare
// symbols fall to zero when its counts are halved) still comes within 4 KiB, and not within 2.
constexpr std::size_t kMaxOut = 4u << 10;

void walk_archive(const std::uint8_t* data, std::size_t size) {
    // One file for the run, written over and cut to each input: making one per input cost more
    // than opening the archive.
    static const int fd = ::memfd_create("sevenz", MFD_CLOEXEC);
    if (fd < 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return;
    static const SecretBytes password = sevenz::password_utf16le("pw");
    // Small limits, so that a small input declaring huge sizes cannot stall the run. The seeds'
    // headers decode to under 4 KiB and their largest model is PPMd's 128 KiB (LZMA's dictionaries
    // are 4 KiB); each larger one would be cleared for every input that declares it.
    sevenz::Limits limits;
    limits.header_bytes = 64u << 10;
    limits.coder_memory = 128u << 10;
    // An executable is read from where a self-extractor's archive would start.
    std::uint64_t start = 0;
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
        const auto found = seven_zip_sfx_start(fd);
        if (found.ok() && *found && **found <= size)
            start = **found;
    }
    auto archive = sevenz::Archive::open(fd, start, size - start, &password, limits);
    if (archive.ok()) {
        CancelFlag cancel{false};
        static std::vector<std::uint8_t> buf(kMaxOut);
        std::size_t total = 0;
        (void)(*archive)->walk(
            [&](const sevenz::Entry&, sevenz::EntryData& entry) -> Result<bool> {
                while (total < kMaxOut) {
                    KESRA_TRY_ASSIGN(n, entry.read(std::span(buf).first(kMaxOut - total)));
                    if (n == 0)
                        break;
                    total += n;
                }
                return total < kMaxOut;
            },
            cancel);
    }
}

class Bytes final : public sevenz::detail::Stream {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), left_);
        if (n > 0)
            std::memcpy(out.data(), data_, n);
        data_ += n;
        left_ -= n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

void decode_ppmd(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return;
    sevenz::detail::PpmdProps props;
    props.order = 2 + data[0] % 63;
    // 2 KiB to 8 KiB: the 256 first states alone take 1.5 KiB, so each of these models fills and
    // restarts several times in half a KiB of output.
    props.memory = (1u + data[1] % 4) << 11;
    auto decoder = sevenz::detail::PpmdDecoder::create(props, 1u << 20);
    if (!decoder.ok())
        return;
    Bytes in(data + 2, size - 2);
    std::vector<std::uint8_t> out(256);
    for (std::size_t total = 0; total < 512; total += out.size()) {
        if (!(*decoder)->decode(in, out).ok())
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    walk_archive(data, size);
    decode_ppmd(data, size);
    return 0;
}
