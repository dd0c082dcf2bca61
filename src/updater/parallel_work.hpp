#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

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

// The items 0 to count - 1, largest first (equal sizes in their own order), so that one big
// item does not start last and run alone.
std::vector<std::size_t> largest_first(std::size_t count,
                                       const std::function<std::uint64_t(std::size_t)>& size_of);

// The earliest position, in the order the results count in, at which an item has failed; the
// items after it need not run. Safe to use from every worker at once.
class FirstFailure {
  public:
    explicit FirstFailure(std::uint64_t none) : at_(none) {}
    void failed(std::uint64_t position) {
        std::uint64_t seen = at_.load();
        while (position < seen && !at_.compare_exchange_weak(seen, position)) {
        }
    }
    bool is_before(std::uint64_t position) const { return at_.load() < position; }

  private:
    std::atomic<std::uint64_t> at_;
};

}  // namespace brenmoor::updater
