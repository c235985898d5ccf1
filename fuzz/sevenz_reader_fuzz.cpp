// libFuzzer target: the 7z reader over arbitrary bytes, opened with a password and walked with every
// entry read to its end. Any outcome but an error value or the content is a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/sevenz/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    const int fd = ::memfd_create("sevenz", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    static const SecretBytes password = sevenz::password_utf16le("pw");
    // Small limits, so that a small input declaring huge sizes cannot stall the run.
    sevenz::Limits limits;
    limits.header_bytes = 16u << 20;
    limits.coder_memory = 64u << 20;
    auto archive = sevenz::Archive::open(fd, 0, size, &password, limits);
    if (archive.ok()) {
        CancelFlag cancel{false};
        std::vector<std::uint8_t> buf(65536);
        std::size_t total = 0;
        (void)(*archive)->walk(
            [&](const sevenz::Entry&, sevenz::EntryData& entry) -> Result<bool> {
                while (total < (64u << 20)) {
                    KESRA_TRY_ASSIGN(n, entry.read(buf));
                    if (n == 0) break;
                    total += n;
                }
                return total < (64u << 20);
            },
            cancel);
    }
    ::close(fd);
    return 0;
}
