// What a command's handler reaches the program through: the calling window and the language, the
// open ledger and the effective settings, the lock gate, long work as jobs and short blocking work
// on the blocking pool, the clocks, and the desktop services.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "jobs/registry.hpp"
#include "kesra/i18n.hpp"
#include "kesra/result.hpp"
#include "kesra/settings.hpp"
#include "shell/desktop_services.hpp"
#include "shell/pools.hpp"
#include "state/app_state.hpp"
#include "state/clock.hpp"

namespace kesra::app {

// The open ledger, or the recorded reason why there is none as the page's error record.
class LedgerAccess {
public:
    explicit LedgerAccess(std::variant<LedgerHandle, ErrorDto> slot);

    explicit operator bool() const { return handle_ != nullptr; }
    LedgerContext& operator*() const { return *handle_; }
    LedgerContext* operator->() const { return handle_.get(); }
    const LedgerHandle& handle() const { return handle_; }
    // Why there is no ledger; only without one.
    const ErrorDto& problem() const { return problem_; }

private:
    LedgerHandle handle_;
    ErrorDto problem_;
};

class CommandContext {
public:
    CommandContext(AppState& state, std::string label);

    // The window that called.
    const std::string& label() const { return label_; }
    AppState& state() const { return state_; }
    // The language of texts for the user: ui.language of the effective settings, the system's for
    // "auto" or without a ledger.
    Language language() const;

    LedgerAccess ledger() const;
    // The effective settings (policy over the ledger's settings); the defaults without a ledger.
    Settings settings() const;
    // Passes while the ledger's app lock is off, or on with a usable method and its unlocked period
    // running; LEDGER_LOCKED or the status's read error otherwise.
    Status require_unlocked(LedgerContext& ledger) const;

    // Registers a job (it runs at once or waits for a free slot); its id.
    Uuid submit(JobRequest request) const;
    // The state's jobs: their views, rows and panel.
    JobSystem& jobs() const { return jobs_of(state_); }
    // File and database work on the blocking pool, not waited for; false when it could not start.
    bool run_blocking(std::function<void()> work) const;
    // File and database work on the blocking pool, waited for: its result, INTERNAL when it could not
    // start; what it throws is thrown again here.
    template <class Work> auto await_blocking(Work work) const -> std::invoke_result_t<Work&>;

    const Clock& clock() const { return *clock_; }
    std::chrono::steady_clock::time_point monotonic_now() const { return clock_->monotonic_now(); }
    std::chrono::system_clock::time_point wall_now() const { return clock_->wall_now(); }

    // The desktop services; while the program has none, each answers INTERNAL.
    shell::DesktopServices& services() const;
    // The same for work that outlives the command (a job's body); none while the program has none.
    std::shared_ptr<shell::DesktopServices> services_handle() const;

private:
    AppState& state_;
    std::string label_;
    std::shared_ptr<const Clock> clock_;
};

template <class Work> auto CommandContext::await_blocking(Work work) const -> std::invoke_result_t<Work&> {
    using Answered = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<std::promise<Answered>>();
    std::future<Answered> answer = promise->get_future();
    const bool started = run_blocking([promise, work = std::move(work)]() mutable {
        // A throw goes on to the waiting command, which tells it by its own text.
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!started)
        return CoreError::internal("the blocking work could not start");
    const shell::PoolWait waiting; // the task worker's place goes to other commands meanwhile
    return answer.get();
}

} // namespace kesra::app
