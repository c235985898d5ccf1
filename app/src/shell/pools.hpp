// The two thread pools of the desktop program: a small pool of task workers that run the
// asynchronous invoke commands, and a growing blocking pool for file, database and job work that
// may wait for a long time (a job worker waits for the user's answer to its question).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kesra::shell {

class ThreadPool {
public:
    // `min_threads` stay; up to `max_threads` are started while every thread is busy, and the
    // extra ones end after `idle_ms` without work.
    ThreadPool(std::size_t min_threads, std::size_t max_threads, int idle_ms);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False when the pool is stopping or no thread can run the work.
    bool submit(std::function<void()> work);

    // The threads it keeps.
    std::size_t kept_threads() const { return min_threads_; }

private:
    friend class PoolWait;

    void worker(bool permanent);
    // Must hold mutex_; false when no thread could start.
    bool start_thread();
    void wait_begins();
    void wait_ends();
    // Must hold mutex_: whether another thread may start. Waiting workers do not count against the
    // limit, up to a ceiling, so that a flood of waiting commands cannot start threads without end.
    bool may_grow() const { return threads_ - waiting_ < max_threads_ && threads_ < kGrowthCeiling * max_threads_; }
    static constexpr std::size_t kGrowthCeiling = 4;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> queue_;
    std::size_t min_threads_;
    std::size_t max_threads_;
    int idle_ms_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t waiting_ = 0; // workers inside a PoolWait
    bool stopping_ = false;
};

// Held by a worker of a pool while it waits for work it handed elsewhere (a command task waiting
// for its blocking work): meanwhile its pool counts it as busy elsewhere and may start another
// thread, so that waiting work never holds every worker. Does nothing on other threads.
class PoolWait {
public:
    PoolWait();
    ~PoolWait();
    PoolWait(const PoolWait&) = delete;
    PoolWait& operator=(const PoolWait&) = delete;

private:
    ThreadPool* pool_;
};

// Command tasks: a few workers, as many as there are processors, at least two.
ThreadPool& task_pool();
// Blocking work: grows as needed, up to 512 threads.
ThreadPool& blocking_pool();

} // namespace kesra::shell
