#include "state/ledger_pages.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <sqlite3.h>

#include "state/app_state.hpp"

namespace kesra::app {
namespace {

struct Sweeper {
    std::mutex mutex;
    std::condition_variable wake;
    std::chrono::steady_clock::time_point due;
    bool wanted = false;
    bool running = false;
    std::weak_ptr<LedgerContext> ledger; // the ledger of the last call; not kept open by the sweeper
};

// Lives as long as the program: its thread may wake until the end.
Sweeper& sweeper() {
    static auto* s = new Sweeper;
    return *s;
}

void sweep(const std::weak_ptr<LedgerContext>& which) {
    const LedgerHandle ledger = which.lock();
    if (!ledger)
        return;
    LedgerGuard guard = ledger->ledger.lock();
    // The pages no statement holds go back to SQLite's allocator, which wipes them in the window.
    (void)sqlite3_db_release_memory(guard->handle());
}

void sweep_loop() {
    auto& s = sweeper();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.wanted; });
        while (std::chrono::steady_clock::now() < s.due)
            s.wake.wait_until(lock, s.due);
        s.wanted = false;
        const auto ledger = s.ledger;
        lock.unlock();
        sweep(ledger);
        lock.lock();
    }
}

} // namespace

void ledger_pages_forget_soon(const AppState& state) {
    const auto handle = ledger_handle(state);
    const auto* ledger = std::get_if<LedgerHandle>(&handle);
    if (!ledger || !*ledger)
        return;
    auto& s = sweeper();
    const std::lock_guard lock(s.mutex);
    s.ledger = *ledger;
    // Calls that keep coming do not put the sweep off: it comes at most this long after a use. One
    // already due needs no wake-up, which would cost a call as much as its page's text.
    if (s.wanted && s.running)
        return;
    if (!s.wanted)
        s.due = std::chrono::steady_clock::now() + kLedgerPagesAfter;
    s.wanted = true;
    if (!s.running) {
        try {
            std::thread(sweep_loop).detach();
            s.running = true;
        } catch (const std::system_error&) {
            // No thread now: the next call tries again; the pages stay until then.
            return;
        }
    }
    s.wake.notify_one();
}

} // namespace kesra::app
