/*
 * Runs queued functions on detached worker threads, in two process-wide pools that are made on
 * first use and never destroyed. submit queues the work and either wakes an idle worker or tries
 * to start a new one; workers take from the front and run it outside the lock. One mutex guards
 * the queue and the counts. A task about to block holds a PoolWait, which finds its pool through a
 * thread-local pointer and may start another worker for work queued behind it.
 */
#include "shell/pools.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "shell/wiping_json.hpp"

namespace kesra::shell {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, int idle_ms)
    : min_threads_(min_threads), max_threads_(std::max(min_threads, max_threads)), idle_ms_(idle_ms) {}

// Workers are detached, so waiting for the count to reach zero replaces join; queued work is still
// finished first.
ThreadPool::~ThreadPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    gone_.wait(lock, [&] { return threads_ == 0; });
}

namespace {

// The pool whose worker this thread is.
thread_local ThreadPool* this_threads_pool = nullptr;

} // namespace

bool ThreadPool::submit(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (stopping_)
        return false;
    queue_.push_back(std::move(work));
    // Compares with the whole queue, not just this item: with one idle worker and two items
    // queued, the second needs a thread.
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return true;
    }
    if (!may_grow())
        return threads_ > 0;
    // With other workers alive, the work stays queued for them; only with none is it taken back.
    if (!start_thread() && threads_ == 0) {
        queue_.pop_back();
        return false;
    }
    return true;
}

// The caller holds mutex_, so the new worker cannot touch the counts before threads_ includes it.
bool ThreadPool::start_thread() {
    const bool permanent = threads_ < min_threads_;
    try {
        std::thread([this, permanent] { worker(permanent); }).detach();
        ++threads_;
        return true;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "kesra-zip: cannot start a worker thread: %s\n", e.what());
        return false;
    }
}

void ThreadPool::wait_begins() {
    const std::lock_guard lock(mutex_);
    ++waiting_;
    // Work queued behind the waiting worker gets a thread of its own.
    if (!stopping_ && idle_ < queue_.size() && may_grow())
        (void)start_thread();
}

void ThreadPool::wait_ends() {
    const std::lock_guard lock(mutex_);
    --waiting_;
}

PoolWait::PoolWait() : pool_(this_threads_pool) {
    if (pool_)
        pool_->wait_begins();
}

PoolWait::~PoolWait() {
    if (pool_)
        pool_->wait_ends();
}

void ThreadPool::worker(bool permanent) {
    this_threads_pool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const auto has_work = [&] { return stopping_ || !queue_.empty(); };
        bool woke = true;
        if (permanent)
            wake_.wait(lock, has_work);
        else
            woke = wake_.wait_for(lock, std::chrono::milliseconds(idle_ms_), has_work);
        --idle_;
        // A worker leaves only with the queue empty, after a stop or an idle timeout.
        if (queue_.empty() && (stopping_ || !woke))
            break;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kesra-zip: a task ended with an exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "kesra-zip: a task ended with an exception\n");
        }
        // A task may leave a password in its frames (a library's copy on the stack, as the
        // clipboard copy was seen to): they go before the worker waits for the next.
        stack_wipe_below();
        lock.lock();
    }
    --threads_;
    gone_.notify_all();
}

ThreadPool& task_pool() {
    static ThreadPool* pool = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()),
                                             std::max(2u, std::thread::hardware_concurrency()), 0);
    return *pool;
}

ThreadPool& blocking_pool() {
    static ThreadPool* pool = new ThreadPool(0, 512, 10000);
    return *pool;
}

} // namespace kesra::shell
