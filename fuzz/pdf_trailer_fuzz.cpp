// libFuzzer target: our own PDF trailer reader over arbitrary bytes. Any outcome but a trailer or
// nothing is a bug; so is a trailer whose /Encrypt facts are set without an Encrypt dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/trailer_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto trailer = kesra::pdf::read_raw_trailer({data, size});
    if (trailer && !trailer->encrypt_dict && (trailer->filter || trailer->u))
        std::abort();
    return 0;
}
