// Every target runs with the costs that are not the parsers' logic lowered (key stretching,
// the largest allocations, the ledger's syncs), so that its runs go deep instead of long.
// A target may also name libFuzzer flags of its own (`kesra_fuzz_flags`); the command line's
// come after them, and win.
#include <vector>

#include "util/fuzz_costs.hpp"

extern "C" __attribute__((weak)) const char* const* kesra_fuzz_flags() {
    return nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    kesra::fuzz_costs::lower();
    const char* const* flags = kesra_fuzz_flags();
    if (flags == nullptr || *argc < 1)
        return 0;
    static std::vector<char*> args; // libFuzzer keeps the pointers
    args.push_back((*argv)[0]);
    for (; *flags != nullptr; ++flags)
        args.push_back(const_cast<char*>(*flags));
    args.insert(args.end(), *argv + 1, *argv + *argc);
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}
