// A process that holds passwords must not leave them in a core file: both programs call this first
// thing. The limit is inherited by the helpers they start.
#pragma once

namespace kesra {

// Sets the core file limit to zero and marks the process not dumpable. Failures are ignored: there
// is nothing better to do at start.
void core_dumps_off() noexcept;

} // namespace kesra
