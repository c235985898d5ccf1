// The process-wide pool: one thread per core the process may run on whatever the number of jobs, each job waiting for
// its own tasks only, exceptions of a task reaching its job, and a pool of its own in a child
// made by fork().
#include "util/work_pool.hpp"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kesra::util::TaskGroup;
using kesra::util::WorkPool;

TEST(WorkPool, HasOneThreadPerCoreAndJobsShareThem) {
    WorkPool& pool = WorkPool::shared();
    // A process held to some cores (taskset, a container's CPU set) counts only those.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(CPU_COUNT(&set)));
    EXPECT_EQ(&pool, &WorkPool::shared());

    // Four jobs at once, each with many tasks: every task ran, on at most the pool's threads,
    // and never more of them at once.
    std::mutex m;
    std::set<std::thread::id> workers;
    std::atomic<int> now{0}, most{0}, ran{0};
    const auto job = [&] {
        TaskGroup tasks;
        for (int i = 0; i < 200; ++i)
            tasks.run([&] {
                const int at = ++now;
                for (int seen = most.load(); at > seen && !most.compare_exchange_weak(seen, at);) {
                }
                {
                    std::lock_guard lock(m);
                    workers.insert(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --now;
                ++ran;
            });
        tasks.wait_idle();
    };
    std::vector<std::thread> jobs;
    for (int j = 0; j < 4; ++j)
        jobs.emplace_back(job);
    for (auto& t : jobs)
        t.join();
    EXPECT_EQ(ran.load(), 800);
    EXPECT_LE(workers.size(), pool.threads());
    EXPECT_LE(static_cast<std::size_t>(most.load()), pool.threads());
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u) << "tasks run on the pool, not on the job";
}

TEST(WorkPool, AGroupWaitsForItsConditionAndPassesOnAnEscapedException) {
    TaskGroup tasks;
    std::atomic<int> done{0};
    for (int i = 0; i < 10; ++i)
        tasks.run([&] { ++done; });
    tasks.wait([&] { return done.load() == 10; });
    EXPECT_EQ(done.load(), 10);
    EXPECT_FALSE(tasks.wait_for(std::chrono::milliseconds(1), [] { return false; }));

    tasks.run([] { throw std::runtime_error("task failed"); });
    EXPECT_THROW(tasks.wait([] { return false; }), std::runtime_error);
    tasks.wait_idle();
    EXPECT_EQ(tasks.running(), 0u);
}

TEST(WorkPool, TheGroupWaitsForItsTasksBeforeItGoes) {
    auto flag = std::make_shared<std::atomic<int>>(0);
    {
        TaskGroup tasks;
        for (int i = 0; i < 8; ++i)
            tasks.run([flag] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++*flag;
            });
    }
    EXPECT_EQ(flag->load(), 8);
}

// The pool's threads stay behind in the parent; a child runs its tasks on a pool of its own.
TEST(WorkPool, AChildOfForkRunsTasksOnAPoolOfItsOwn) {
    {
        TaskGroup warm; // the parent's pool is running
        warm.run([] {});
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::atomic<int> ran{0};
        {
            TaskGroup tasks;
            for (int i = 0; i < 50; ++i)
                tasks.run([&] { ++ran; });
        }
        ::_exit(ran.load() == 50 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
