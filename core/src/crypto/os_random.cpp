/*
 * Fills a span from the kernel's getrandom, going on after short reads and signal interrupts;
 * after an error the span may be partly filled.
 */
#include "kesra/os_random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace kesra {

Status os_random_fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CoreError::io_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return ok_status();
}

} // namespace kesra
