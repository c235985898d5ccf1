#include "util/work_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <deque>
#include <thread>

namespace kesra::util {

// One generation of the pool: its queue and its threads. A fork leaves the child with no threads
// and perhaps a locked mutex, so the child drops its generation (without touching it) and starts
// another on first use.
struct WorkPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;

    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return !queue.empty(); });
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }
};

namespace {

// The cores this process may run on: a process held to some of them (taskset, a container's CPU
// set) gains nothing from more workers than those, which would only take turns with its job threads.
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

WorkPool::WorkPool() : threads_(usable_cores()) {
    ::pthread_atfork(nullptr, nullptr, &WorkPool::forget_after_fork);
}

WorkPool& WorkPool::shared() {
    // Never destroyed: its threads may still wait on it while the process ends.
    static WorkPool* const pool = new WorkPool;
    return *pool;
}

void WorkPool::forget_after_fork() {
    shared().state_.store(nullptr);
}

WorkPool::State& WorkPool::state() {
    if (State* s = state_.load(std::memory_order_acquire))
        return *s;
    // The job threads that race here agree on one generation; a loser's threads never start.
    auto fresh = std::make_unique<State>();
    State* expected = nullptr;
    if (!state_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
        return *expected;
    State* s = fresh.release();
    for (std::size_t i = 0; i < threads_; ++i)
        std::thread([s] { s->work(); }).detach();
    return *s;
}

void WorkPool::submit(std::function<void()> task) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back(std::move(task));
    }
    s.wake.notify_one();
}

TaskGroup::TaskGroup(WorkPool& pool) : pool_(pool), shared_(std::make_shared<Shared>()) {}

TaskGroup::~TaskGroup() {
    wait_idle();
}

void TaskGroup::run(std::function<void()> task) {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->running;
    }
    pool_.submit([shared = shared_, task = std::move(task)] {
        std::exception_ptr escaped;
        try {
            task();
        } catch (...) {
            escaped = std::current_exception();
        }
        {
            std::lock_guard lock(shared->mutex);
            if (escaped && !shared->escaped)
                shared->escaped = escaped;
            --shared->running;
        }
        shared->ended.notify_all();
    });
}

void TaskGroup::wait_idle() {
    std::unique_lock lock(shared_->mutex);
    shared_->ended.wait(lock, [this] { return shared_->running == 0; });
}

std::size_t TaskGroup::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

} // namespace kesra::util
