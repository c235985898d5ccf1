// Where one call of a primitive can fail as if the library or the random source had failed: neither
// can be made to fail from outside, and the callers' failure paths (no plaintext written, a writer
// that stops) must still be tested. The program's own definition fails nothing; the core's tests
// link one of theirs in its place (core/tests/support/test_seams.cpp).
#pragma once

namespace kesra::crypto {

enum class Fault { random, block_encrypt };

// Whether this call of that primitive is to fail.
bool fault_now(Fault f);

} // namespace kesra::crypto
