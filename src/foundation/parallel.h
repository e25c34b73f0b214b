#pragma once
// Work shared between the machine's cores: independent jobs taken one after the other by up to
// two threads (the calling one among them).

#include <cstddef>
#include <functional>

namespace vx {

// Runs job(i) for every i from 0 to count - 1, each once, on up to two threads; newWorker is
// called once on each thread for the job function of that thread (which may hold what the
// thread alone uses, a decoder of its own). Returns when all are done.
void ForEachOnCores(size_t count, const std::function<std::function<void(size_t)>()>& newWorker);

}  // namespace vx
