#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kThreadStartFailedMessage = "failed to spawn thread: ";

// The most threads a scan, a download phase or an extraction works with.
inline constexpr std::size_t kMaxWorkThreads = 8;

// One task: its item, the worker thread's chunk-sized buffer, and a stop token that is
// requested when the whole work is stopped or when a task of a lower item has failed, which
// makes this one's result count for nothing.
using Task = std::function<Status(std::size_t item, std::span<char> buffer, std::stop_token stop)>;

// Starts one worker thread; tests refuse some to see the work go on without them.
using ThreadStarter = std::function<std::jthread(std::function<void()> body)>;
std::jthread start_thread(std::function<void()> body);

// The work of one pool: every item of `order` runs once, in that order of starting.
struct ParallelWork {
    std::span<const std::size_t> order;
    std::size_t threads = kMaxWorkThreads;  // at least one
    std::stop_token stop;                   // once requested no further item starts
    Task task;
    // On the calling thread, for each task as it ends (in the order they end).
    std::function<void(std::size_t item)> finished{};
    // On the calling thread about this often while tasks run, for the progress of long ones.
    std::function<void()> tick{};
    std::chrono::milliseconds tick_interval{150};
    ThreadStarter start = start_thread;
};

// What came of the work: the failure of the lowest item that failed (after it, no item of a
// higher number starts), and the threads it ran on.
struct ParallelOutcome {
    std::optional<std::size_t> failed_item;
    std::optional<Error> failure;
    std::size_t threads_started = 0;

    Status status() const { return failure ? Status(fail(*failure)) : Status{}; }
};

// Runs the work on up to `threads` threads and returns once every started task has ended.
// When no thread can be started the outcome is that failure and nothing ran; a thread that
// cannot be started beside others leaves the work to them.
ParallelOutcome run_in_parallel(const ParallelWork& work);

// The items 0 to count - 1, largest first (equal sizes in their own order), so that one big
// item does not start last and run alone.
std::vector<std::size_t> largest_first(std::size_t count,
                                       const std::function<std::uint64_t(std::size_t)>& size_of);

// The items 0 to count - 1 in their own order.
std::vector<std::size_t> in_order(std::size_t count);

}  // namespace brenmoor::updater
