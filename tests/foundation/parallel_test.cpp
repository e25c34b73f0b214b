// Jobs shared between the cores: each runs once, whatever their number, and each thread has a
// worker of its own.

#include "foundation/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vx {
namespace {

TEST(ForEachOnCores, EveryJobRunsOnceOnAThreadOfItsOwnWorker) {
    // Zero, one, a few and many jobs check the worker count against the job count from both sides.
    for (const size_t count : {size_t(0), size_t(1), size_t(7), size_t(5000)}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        std::mutex lock;
        std::set<std::thread::id> workers;
        std::atomic<bool> foreignThread{false};
        // The factory should run once on each worker thread and return the callable that runs that
        // thread's job indices; the set records which threads built a worker.
        ForEachOnCores(count, [&] {
            const std::thread::id mine = std::this_thread::get_id();
            {
                const std::lock_guard<std::mutex> hold(lock);
                EXPECT_TRUE(workers.insert(mine).second) << "one worker a thread";
            }
            return [&, mine](size_t i) {
                // Flags a job that ran on a thread other than the one that built its worker.
                foreignThread = foreignThread || std::this_thread::get_id() != mine;
                ++runs[i];
            };
        });
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << i;
        EXPECT_FALSE(foreignThread);
        // One to two workers, never more than the jobs, yet at least one even when there are no
        // jobs.
        EXPECT_GE(workers.size(), 1u);
        EXPECT_LE(workers.size(), 2u);
        EXPECT_LE(workers.size(), std::max<size_t>(count, 1));
    }
}

}  // namespace
}  // namespace vx
