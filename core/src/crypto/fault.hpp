// A test hook into the crypto module: makes one call of a primitive fail as if the library or the
// random source had failed. Neither can be made to fail from outside, and the callers' failure
// paths (no plaintext written, a writer that stops) must still be tested. Only tests call this.
#pragma once

namespace kesra::crypto::test_hook {

enum class Fault { random, block_encrypt };

// The call after `skip` successful calls of that primitive fails, once.
void fail_once(Fault f, unsigned skip = 0);
// No call of that primitive fails any more.
void disarm(Fault f);

} // namespace kesra::crypto::test_hook
