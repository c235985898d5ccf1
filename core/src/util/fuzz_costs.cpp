/*
 * One process-wide flag answers lowered(), and through it pick; without KESRA_FUZZ_COSTS the
 * answer is a constant false.
 */
#include "util/fuzz_costs.hpp"

#include <atomic>

namespace kesra::fuzz_costs {

#ifdef KESRA_FUZZ_COSTS
namespace {

std::atomic<bool> lowered_costs{false};

} // namespace

void lower() { lowered_costs.store(true, std::memory_order_relaxed); }

bool lowered() { return lowered_costs.load(std::memory_order_relaxed); }
#else
bool lowered() { return false; }
#endif

} // namespace kesra::fuzz_costs
