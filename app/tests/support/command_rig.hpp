// The desktop program's commands in process, without a window: an AppState over a real ledger in a
// temporary data folder (opened through the codec, its key in gnome-keyring on the private bus),
// the command door, and a thread that serves the shell's main-thread work. call() answers the
// reply text exactly as the page would get it, or the argument refusal, with the events the shell
// queued meanwhile; a task row's answer is waited for. The clock is one the test moves, and the
// app lock goes on and off through the core's own functions. A rig may also start as a portable
// copy, over a prepared data folder, or without an open ledger (RigSetup).
//
// Every answer and event it sees must have the shape the wire declares (wire_types.hpp): a test
// fails on one that does not.
//
// The state has a job system of its own, as set-up gives the program's; the shell's events are the
// process's: one rig per test (ctest runs each test alone).
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/door.hpp"
#include "commands/wire_types.hpp"
#include "jobs/job_hooks.hpp"
#include "jobs/registry.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/secret_store.hpp"
#include "launch/routing.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/clock.hpp"
#include "support/secret_service_session.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

// A clock that moves only when told.
class ManualClock final : public app::Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override {
        const std::lock_guard lock(mutex_);
        return monotonic_;
    }
    std::chrono::system_clock::time_point wall_now() const override {
        const std::lock_guard lock(mutex_);
        return wall_;
    }
    void advance(std::chrono::steady_clock::duration by) {
        const std::lock_guard lock(mutex_);
        monotonic_ += by;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }
    // The wall clock alone, as when the system's time is set.
    void set_wall_by(std::chrono::system_clock::duration by) {
        const std::lock_guard lock(mutex_);
        wall_ += by;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'800'000'000)};
};

struct RigEvent {
    std::string label; // empty: every window and the program's listeners
    std::string name;
    std::string payload;
    bool operator==(const RigEvent&) const = default;
};

struct RigReply {
    bool ok = false;
    std::string text;             // the reply's JSON text as sent
    std::vector<RigEvent> events; // queued from the call until its answer
};

// How the rig's program starts: installed over gnome-keyring (the default) or as a portable copy
// over its key files; what the data folder holds before the first opening; a store of the test's
// own in place of the keyring; and whether the ledger must open.
struct RigSetup {
    bool portable = false;
    std::function<void(const std::filesystem::path& data)> prepare{};
    std::shared_ptr<SecretStore> store{};
    bool must_open = true;
    // The data folder's own keyring entries, as a program started on a folder other than the
    // per-user one has them; else the per-user folder's.
    bool folder_entries = false;
};

class CommandRig {
public:
    // How long a call or an awaited event may take before the test fails instead of hanging.
    static constexpr std::chrono::seconds kPatience{60};

    CommandRig() : CommandRig(RigSetup{}) {}

    explicit CommandRig(RigSetup setup) {
        auto& session = SecretServiceSession::shared();
        if (!session.ready()) {
            error_ = "no secret service: " + session.error();
            return;
        }
        if (auto ready = os_secret_store_setup(); !ready.ok()) {
            error_ = "secret store: " + ready.error().message();
            return;
        }
        state_ = std::make_shared<app::AppState>();
        state_->data_dir_path = dir_.path() / "data";
        if (setup.prepare) {
            std::filesystem::create_directories(state_->data_dir_path);
            setup.prepare(state_->data_dir_path);
        }
        if (setup.portable) {
            state_->portable = true;
            state_->portable_store = std::make_shared<PortableKeyStore>(state_->data_dir_path);
            state_->secret_store = state_->portable_store;
        } else {
            state_->secret_store = setup.store            ? setup.store
                                   : setup.folder_entries ? os_secret_store_for(state_->data_dir_path)
                                                          : os_secret_store();
        }
        state_->clock = clock_;
        state_->jobs = std::make_shared<app::JobSystem>();
        app::app_open_ledger(*state_);
        if (setup.must_open && !std::holds_alternative<app::LedgerHandle>(app::ledger_handle(*state_))) {
            error_ = "the ledger did not open";
            return;
        }
        // Jobs, clears and sweeps its commands start may outlive the rig: its state lives to the end
        // of the process, as the program's does, and is never destroyed at exit, where threads still
        // running would meet it half torn down. The shell's event queue is the process's: one rig each.
        static auto* kept = new std::shared_ptr<app::AppState>();
        if (*kept) {
            error_ = "an AppState is kept already: one rig per process";
            return;
        }
        *kept = state_;
        shell::observe_events([this](std::string_view label, std::string_view name, const std::string& payload) {
            RigEvent event{std::string(label), std::string(name), payload};
            check_wire("event " + event.name, app::wire::event_of(event.name), event.payload);
            {
                const std::lock_guard lock(hook_mutex_);
                if (hook_)
                    hook_(event);
            }
            const std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            wake_.notify_all();
        });
        main_ = std::thread([this] {
            while (!stopping_)
                g_main_context_iteration(nullptr, TRUE);
        });
    }

    ~CommandRig() {
        shell::observe_events(nullptr);
        stopping_ = true;
        if (main_.joinable()) {
            g_main_context_wakeup(nullptr);
            main_.join();
        }
    }

    CommandRig(const CommandRig&) = delete;
    CommandRig& operator=(const CommandRig&) = delete;

    // The state's job and launch hooks, made when the rig has none, for a test to put starters in.
    app::JobHooks& job_hooks() {
        if (!state_->job_hooks)
            state_->job_hooks = std::make_shared<app::JobHooks>();
        return *state_->job_hooks;
    }
    app::LaunchHooks& launch_hooks() {
        if (!state_->launch_hooks)
            state_->launch_hooks = std::make_shared<app::LaunchHooks>();
        return *state_->launch_hooks;
    }

    // Empty when the rig stands; else why not (the test must fail on it).
    const std::string& error() const { return error_; }
    app::AppState& state() { return *state_; }
    app::JobSystem& jobs() { return *state_->jobs; }
    ManualClock& clock() { return *clock_; }
    LedgerContext& ledger() { return *std::get<app::LedgerHandle>(app::ledger_handle(*state_)); }

    // Runs the command as the window `label` sends it and waits for its answer.
    RigReply call(std::string_view name, nlohmann::json args = nlohmann::json::object(), std::string label = "main") {
        return send(name, std::move(args), std::move(label))();
    }

    // Sends the command as call() does without waiting: once this returns the door has taken it
    // (a task row is in the task pool's queue). The function returned waits for its answer.
    std::function<RigReply()> send(std::string_view name, nlohmann::json args = nlohmann::json::object(),
                                   std::string label = "main") {
        struct Waiting {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<std::pair<bool, std::string>> answer;
        };
        auto waiting = std::make_shared<Waiting>();
        std::size_t first_event = 0;
        {
            const std::lock_guard lock(mutex_);
            first_event = events_.size();
        }
        shell::run_on_main_wait([&] {
            shell::InvokeCall invoke;
            invoke.command = std::string(name);
            invoke.args = std::move(args);
            invoke.label = std::move(label);
            invoke.reply = shell::Reply([waiting](bool ok, const SecretString& payload) {
                const std::lock_guard lock(waiting->mutex);
                waiting->answer.emplace(ok, std::string(payload.view()));
                waiting->done.notify_all();
            });
            if (!app::invoke_dispatch(*state_, invoke))
                invoke.reply.reject_text(shell::unknown_command_text(invoke.command));
        });
        return [this, waiting, first_event, name = std::string(name)] {
            RigReply reply;
            {
                std::unique_lock lock(waiting->mutex);
                if (!waiting->done.wait_for(lock, kPatience, [&] { return waiting->answer.has_value(); })) {
                    ADD_FAILURE() << "no answer from " << name;
                    return reply;
                }
                reply.ok = waiting->answer->first;
                reply.text = waiting->answer->second;
            }
            if (reply.ok)
                check_wire("the answer of " + name, app::wire::answer_of(name), reply.text);
            // Events the shell queued before the answer reach the observer first.
            const std::lock_guard lock(mutex_);
            reply.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(first_event), events_.end());
            return reply;
        };
    }

    // Waits for the first event of that name not yet waited for; nothing when none came in time.
    std::optional<RigEvent> wait_event(std::string_view name) {
        std::unique_lock lock(mutex_);
        std::optional<RigEvent> found;
        wake_.wait_for(lock, kPatience, [&] {
            for (; seen_ < events_.size(); ++seen_) {
                if (events_[seen_].name == name) {
                    found = events_[seen_++];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Told every event on the thread that sends it, before the rig keeps it: a test acts at a
    // fixed point of a job (it must not send events itself).
    void on_event(std::function<void(const RigEvent&)> hook) {
        const std::lock_guard lock(hook_mutex_);
        hook_ = std::move(hook);
    }

    // Waits until `done` holds for every event so far; false when it did not in time.
    template <class Done> bool wait_until(Done&& done) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, kPatience, [&] { return done(std::as_const(events_)); });
    }

    std::vector<RigEvent> events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    // The app lock on (the operating system's identity check as its method) or off, as the
    // ledger keeps it.
    Status set_lock(bool on) {
        LedgerContext& context = ledger();
        return context.ledger.write([&](SqlConnection& conn) -> Status {
            if (!on) {
                auto off = lock_turn_off(conn, *context.store);
                return off.ok() ? Status{} : Status(std::move(off).error());
            }
            KESRA_TRY(ledger_meta_set(conn, kMetaLockMethod, "os"));
            return lock_store_counters(conn, *context.store, true, 0, 0);
        });
    }

private:
    static void check_wire(const std::string& what, const app::wire::Type* declared, const std::string& text) {
        if (!declared) {
            ADD_FAILURE() << what << " is not declared";
            return;
        }
        const auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded()) {
            ADD_FAILURE() << what << " is not JSON: " << text;
            return;
        }
        if (const auto why = app::wire::mismatch(*declared, value))
            ADD_FAILURE() << what << " does not have its declared shape: " << *why;
    }

    TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<app::AppState> state_;
    std::string error_;

    std::mutex hook_mutex_;
    std::function<void(const RigEvent&)> hook_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<RigEvent> events_;
    std::size_t seen_ = 0;

    std::atomic<bool> stopping_{false};
    std::thread main_;
};

} // namespace kesra::test
