#include "kesra/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kesra {

void core_dumps_off() noexcept {
    const rlimit none{.rlim_cur = 0, .rlim_max = 0};
    (void)::setrlimit(RLIMIT_CORE, &none);
    // A core_pattern that pipes to a handler ignores the limit; a process that is not dumpable
    // writes no core at all.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace kesra
