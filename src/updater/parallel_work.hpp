#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "platform/result.hpp"

namespace brenmoor::updater {

// The most threads a scan or an extraction reads and hashes with.
inline constexpr std::size_t kMaxWorkThreads = 8;

// One piece of work, run on a worker thread with that thread's chunk-sized buffer.
using WorkItem = std::function<void(std::size_t item, std::span<char> buffer)>;

// Runs work(i) for every i of `order`, in that order of starting, on up to `threads` threads
// (at least one), and calls finished(i) on the calling thread as each one ends (in the order they
// end). Returns once every started item has ended; fails only when no thread can be started
// (then nothing ran), and a thread that cannot be started beside others leaves the work to
// them.
Status run_in_parallel(std::span<const std::size_t> order, std::size_t threads,
                       const WorkItem& work, const std::function<void(std::size_t item)>& finished);

}  // namespace brenmoor::updater
