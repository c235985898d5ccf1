// Costs that are not a parser's logic: the rounds of key stretching and the largest dictionaries
// and allocations the decoders accept. The fuzz build (KESRA_FUZZ, never set in releases) lets a
// fuzz target lower them for its whole process, so that its runs reach the parsers' depths instead
// of hashing and clearing memory. The code that pays them is the same; the program, the tests and
// every other build always pay them in full.
#pragma once

namespace kesra::fuzz_costs {

// False unless a fuzz target lowered them; always false outside the fuzz build.
bool lowered();

#ifdef KESRA_FUZZ_COSTS
// From now on, in this process. Only the fuzz build has it.
void lower();
#endif

// `full`, or `fuzz` once lowered.
template <class T> T pick(T full, T fuzz) { return lowered() ? fuzz : full; }

} // namespace kesra::fuzz_costs
