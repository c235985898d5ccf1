#include "support/test_seams.hpp"

#include <atomic>

#include "ledger/install_steps.hpp"

namespace kesra {

namespace crypto {
namespace {
// Per fault: how many calls still succeed before one fails; -1 when none is to fail.
std::atomic<int> g_faults[2] = {-1, -1};
} // namespace

bool fault_now(Fault f) {
    std::atomic<int>& left = g_faults[static_cast<int>(f)];
    int v = left.load();
    while (v >= 0 && !left.compare_exchange_weak(v, v - 1)) {
    }
    return v == 0;
}

namespace test_hook {
void fail_once(Fault f, unsigned skip) {
    g_faults[static_cast<int>(f)].store(static_cast<int>(skip));
}
void disarm(Fault f) {
    g_faults[static_cast<int>(f)].store(-1);
}
} // namespace test_hook

} // namespace crypto

void (*import_install_test_hook)(std::string_view step) = nullptr;

void import_install_step(std::string_view step) {
    if (import_install_test_hook)
        import_install_test_hook(step);
}

} // namespace kesra
