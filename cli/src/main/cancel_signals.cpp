#include "main/cancel_signals.hpp"

#include <array>
#include <csignal>
#include <signal.h>

namespace kesra::cli {
namespace {

// A lock-free atomic store is the whole handler: nothing else is safe inside one.
static_assert(CancelFlag::is_always_lock_free);
CancelFlag g_cancel{false};

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kSignals.size()> g_before{};

extern "C" void raise_cancel(int) {
    g_cancel.store(true);
}

} // namespace

CancelOnSignals::CancelOnSignals() {
    g_cancel.store(false);
    struct sigaction action {};
    action.sa_handler = raise_cancel;
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals)
        sigaddset(&action.sa_mask, s);
    // Reads and writes go on; the job looks at the flag between its blocks.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], nullptr, &g_before[i]);
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (g_before[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &action, nullptr);
    }
}

CancelOnSignals::~CancelOnSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (g_before[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &g_before[i], nullptr);
}

const CancelFlag& CancelOnSignals::flag() const {
    return g_cancel;
}

bool CancelOnSignals::raised() const {
    return g_cancel.load();
}

} // namespace kesra::cli
