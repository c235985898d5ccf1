// libFuzzer target: container inspection of a compound file over arbitrary bytes: our checks of
// the header and allocation table, libgsf's directory walk and stream reads through the budgeted
// input, and the rule matching. Any outcome but an answer (a rule or none) is a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "kesra/container_inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("compound", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done == size)
        (void)kesra::inspect_container(fd, kesra::ContainerMode::compound_file);
    ::close(fd);
    return 0;
}
