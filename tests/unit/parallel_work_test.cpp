#include "updater/parallel_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "updater/stop_wait.hpp"

namespace brenmoor::updater {
namespace {

using namespace std::chrono_literals;

// Waits until the token stops, or fails the task after a long while.
Status until_stopped(std::stop_token stop) {
    return wait_unless_stopped(30s, stop) ? fail("never stopped") : cancelled();
}

// Lets every arriving thread wait for the others. Not std::latch: without futexes (the
// Windows build) libstdc++ 12's atomic wait beneath it can miss its wake-up.
class Meeting {
  public:
    explicit Meeting(int count) : left_(count) {}
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--left_ == 0)
            all_.notify_all();
        all_.wait(lock, [this] { return left_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable all_;
    int left_;
};

TEST(ParallelWork, the_lowest_failed_item_wins_and_stops_only_the_items_after_it) {
    // Item 3 fails once items 0 to 2 and 4 to 5 are running; 0 to 2 must finish, 4 and 5 stop.
    Meeting all_running(6);
    std::mutex mutex;
    std::set<std::size_t> finished;
    const std::vector<std::size_t> order = in_order(6);
    ParallelWork work{
        .order = order,
        .threads = 6,
        .stop = {},
        .task = [&](std::size_t item, std::span<char>, std::stop_token stop) -> Status {
            all_running.arrive_and_wait();
            if (item == 3)
                return fail("item 3");
            if (item > 3)
                return until_stopped(stop);
            std::this_thread::sleep_for(20ms);
            return stop.stop_requested() ? Status(cancelled()) : Status{};
        },
        .finished =
            [&](std::size_t item) {
                std::lock_guard guard(mutex);
                finished.insert(item);
            },
    };
    ParallelOutcome outcome = run_in_parallel(work);
    EXPECT_EQ(outcome.failed_item, 3u);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->message, "item 3");
    EXPECT_EQ(outcome.threads_started, 6u);
    EXPECT_EQ(finished, (std::set<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(ParallelWork, a_stop_request_starts_nothing_more_and_stops_what_runs) {
    std::stop_source stop;
    std::atomic<int> started{0};
    const std::vector<std::size_t> order = in_order(100);
    ParallelWork work{
        .order = order,
        .threads = 2,
        .stop = stop.get_token(),
        .task = [&](std::size_t, std::span<char>, std::stop_token token) -> Status {
            if (++started == 2)
                stop.request_stop();
            return until_stopped(token);
        },
    };
    ParallelOutcome outcome = run_in_parallel(work);
    EXPECT_LE(started.load(), 3);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->message, kCancelledMessage);
}

TEST(ParallelWork, items_after_a_failure_do_not_start) {
    std::atomic<int> started{0};
    const std::vector<std::size_t> order = in_order(50);
    ParallelWork work{
        .order = order,
        .threads = 1,
        .stop = {},
        .task = [&](std::size_t item, std::span<char>, std::stop_token) -> Status {
            ++started;
            return item == 4 ? Status(fail("item 4")) : Status{};
        },
    };
    EXPECT_EQ(run_in_parallel(work).failed_item, 4u);
    EXPECT_EQ(started.load(), 5);
}

}  // namespace
}  // namespace brenmoor::updater
