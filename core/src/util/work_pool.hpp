// The process-wide pool of worker threads, one per usable core, that every archive job shares: jobs
// running side by side add work to one queue instead of threads of their own. A job hands the
// pool small tasks through a TaskGroup and waits for them on its own thread; tasks never wait for
// anything, so no task holds up another job's. The pool starts on first use and lives as long as
// the process; a child made by fork() starts one of its own, since threads do not follow a fork.
// Not for: work that touches journals or the ledger (that stays on the job's thread), files other
// than an extraction's small ones, which the sink has checked on the job's thread before it hands
// them over, or per-thread state such as the disk-space claim scope.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kesra::util {

class WorkPool {
public:
    static WorkPool& shared();

    // The worker threads: the cores the process may run on, at least one.
    std::size_t threads() const { return threads_; }
    // Runs `task` on a worker, in the order of submission among the waiting tasks.
    void submit(std::function<void()> task);

    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

private:
    struct State;
    WorkPool();
    State& state();
    static void forget_after_fork();

    std::size_t threads_;
    std::atomic<State*> state_{nullptr};
};

// The tasks of one job on the pool. wait() blocks the job's thread until its condition holds,
// looking at it again whenever a task of the group ends; a condition on results tasks publish
// should read them through atomics. The destructor waits until every task has ended, so nothing a
// task uses goes away under it. An exception that escapes a task is thrown again by wait().
class TaskGroup {
public:
    explicit TaskGroup(WorkPool& pool = WorkPool::shared());
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);

    template <class Ready> void wait(Ready ready) {
        std::unique_lock lock(shared_->mutex);
        shared_->ended.wait(lock, [&] { return shared_->escaped || ready(); });
        if (shared_->escaped)
            std::rethrow_exception(std::exchange(shared_->escaped, nullptr));
    }
    // As wait, for at most `timeout`; true when `ready()` holds.
    template <class Ready> bool wait_for(std::chrono::milliseconds timeout, Ready ready) {
        std::unique_lock lock(shared_->mutex);
        const bool met = shared_->ended.wait_for(lock, timeout, [&] { return shared_->escaped || ready(); });
        if (shared_->escaped)
            std::rethrow_exception(std::exchange(shared_->escaped, nullptr));
        return met;
    }
    // Until no task of the group runs or waits to run.
    void wait_idle();
    std::size_t running() const;
    WorkPool& pool() const { return pool_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
        std::exception_ptr escaped;
    };

    WorkPool& pool_;
    std::shared_ptr<Shared> shared_;
};

} // namespace kesra::util
