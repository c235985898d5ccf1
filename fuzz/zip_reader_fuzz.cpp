// libFuzzer target: the ZIP reader over arbitrary bytes, every entry opened (with a password) and read
// to its end. Any outcome but an error value or the content is a bug.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kesra/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    auto reader = zip::Reader::open(zip::memory_input({data, size}));
    if (!reader.ok())
        return 0;
    static const SecretString password("pw");
    static std::vector<std::uint8_t> buf(65536); // one for the run, not one per input
    std::size_t total = 0;                       // over all entries
    const std::size_t entries = std::min<std::size_t>(reader->entries().size(), 64);
    for (std::size_t i = 0; i < entries; ++i) {
        (void)zip::extra_modification_time(reader->entries()[i].extra);
        (void)reader->entries()[i].unix_mode();
        auto entry = reader->open_entry(i, &password);
        if (!entry.ok())
            continue;
        // Bounded output, so that a small input declaring a huge size cannot stall the run: beyond
        // the seeds' largest entry (47 KiB), far short of what a bomb unpacks to.
        while (total < (256u << 10)) {
            auto n = (*entry)->read(buf);
            if (!n.ok() || *n == 0)
                break;
            total += *n;
        }
    }
    return 0;
}
