// Every target runs with the costs that are not the parsers' logic lowered (key stretching,
// the largest allocations, the ledger's syncs), so that its runs go deep instead of long.
#include "util/fuzz_costs.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kesra::fuzz_costs::lower();
    return 0;
}
