/*
 * Runs indexed jobs on one or two threads, the caller's included, each taking the next index from
 * one shared atomic counter until count is reached.
 */
#include "foundation/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vx {

void ForEachOnCores(size_t count, const std::function<std::function<void(size_t)>()>& newWorker) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        const std::function<void(size_t)> job = newWorker();
        for (size_t i = next++; i < count; i = next++) job(i);
    };
    // A hardware_concurrency of 0 (unknown) leaves the caller working alone.
    const unsigned cores = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (unsigned c = 1; c < cores && c < count; ++c) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace vx
