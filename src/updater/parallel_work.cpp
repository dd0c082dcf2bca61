#include "updater/parallel_work.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::updater {
namespace {

constexpr std::size_t kNoItem = std::numeric_limits<std::size_t>::max();

// What the workers and the calling thread share. Each worker has a slot: the item it runs
// and that task's stop source, kept from task to task until a stop was requested of it.
class Pool {
  public:
    Pool(const ParallelWork& work, std::size_t workers)
        : work_(work), slots_(workers), forward_(work.stop, [this] {
              std::lock_guard lock(mutex_);
              for (Slot& slot : slots_) {
                  if (slot.item != kNoItem)
                      slot.source.request_stop();
              }
          }) {}

    void work_on(std::size_t worker) {
        std::vector<char> buffer(platform::kChunkSize);
        for (;;) {
            const std::size_t n = next_.fetch_add(1);
            if (n >= work_.order.size() || work_.stop.stop_requested())
                break;
            const std::size_t item = work_.order[n];
            std::stop_token token;
            {
                std::lock_guard lock(mutex_);
                if (item > failed_item_)
                    continue;
                Slot& slot = slots_[worker];
                if (slot.source.stop_requested())
                    slot.source = std::stop_source();
                // A stop of the whole work between the test above and here found no item.
                if (work_.stop.stop_requested())
                    slot.source.request_stop();
                slot.item = item;
                token = slot.source.get_token();
            }
            Status status = work_.task(item, buffer, token);
            std::lock_guard lock(mutex_);
            slots_[worker].item = kNoItem;
            if (!status && item < failed_item_) {
                failed_item_ = item;
                failure_ = std::move(status.error());
                for (Slot& slot : slots_) {
                    if (slot.item != kNoItem && slot.item > item)
                        slot.source.request_stop();
                }
            }
            if (work_.finished) {
                // The calling thread waits only while the list is empty.
                ended_.push_back(item);
                if (ended_.size() == 1)
                    wake_.notify_one();
            }
        }
        std::lock_guard lock(mutex_);
        --running_threads_;
        wake_.notify_one();
    }

    // On the calling thread until every worker has ended.
    void follow() {
        std::vector<std::size_t> batch;
        auto last_tick = platform::Clock::now();
        for (;;) {
            bool all_ended = false;
            {
                std::unique_lock lock(mutex_);
                auto some = [&] { return !ended_.empty() || running_threads_ == 0; };
                if (work_.tick)
                    wake_.wait_for(lock, work_.tick_interval, some);
                else
                    wake_.wait(lock, some);
                batch.swap(ended_);
                all_ended = running_threads_ == 0;
            }
            if (work_.finished) {
                for (std::size_t item : batch)
                    work_.finished(item);
            }
            batch.clear();
            if (work_.tick) {
                auto now = platform::Clock::now();
                if (now - last_tick >= work_.tick_interval) {
                    work_.tick();
                    last_tick = now;
                }
            }
            if (all_ended)
                return;
        }
    }

    // Counted before it starts, so that a worker that ends at once is counted before it
    // ends; started outside the lock, which the workers already started need meanwhile.
    std::jthread start_worker(std::size_t worker) {
        {
            std::lock_guard lock(mutex_);
            ++running_threads_;
        }
        try {
            return work_.start([this, worker] { work_on(worker); });
        } catch (...) {
            std::lock_guard lock(mutex_);
            --running_threads_;
            throw;
        }
    }

    ParallelOutcome outcome(std::size_t threads) {
        std::lock_guard lock(mutex_);
        ParallelOutcome result{{}, failure_, threads};
        if (failed_item_ != kNoItem)
            result.failed_item = failed_item_;
        return result;
    }

  private:
    struct Slot {
        std::size_t item = kNoItem;
        std::stop_source source;
    };

    const ParallelWork& work_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::size_t> ended_;     // guarded by mutex_
    std::size_t running_threads_ = 0;    // guarded by mutex_
    std::vector<Slot> slots_;            // guarded by mutex_
    std::size_t failed_item_ = kNoItem;  // guarded by mutex_
    std::optional<Error> failure_;       // guarded by mutex_
    // Last, so that it is gone before the slots it reaches.
    std::stop_callback<std::function<void()>> forward_;
};

}  // namespace

std::jthread start_thread(std::function<void()> body) {
    return std::jthread(std::move(body));
}

ParallelOutcome run_in_parallel(const ParallelWork& work) {
    const std::size_t wanted = std::min(work.order.size(), std::max<std::size_t>(work.threads, 1));
    Pool pool(work, wanted);
    std::vector<std::jthread> started;
    started.reserve(wanted);
    std::optional<Error> spawn_error;
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            started.push_back(pool.start_worker(t));
        } catch (const std::system_error& error) {
            spawn_error =
                Error{std::string(kThreadStartFailedMessage) + error.what(), error.code()};
            break;
        }
    }
    if (started.empty() && wanted > 0)
        return ParallelOutcome{{}, std::move(spawn_error), 0};
    pool.follow();
    for (auto& thread : started)
        thread.join();
    return pool.outcome(started.size());
}

std::vector<std::size_t> largest_first(std::size_t count,
                                       const std::function<std::uint64_t(std::size_t)>& size_of) {
    std::vector<std::size_t> order = in_order(count);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
    return order;
}

std::vector<std::size_t> in_order(std::size_t count) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

}  // namespace brenmoor::updater
