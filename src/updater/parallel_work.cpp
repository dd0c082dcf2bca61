#include "updater/parallel_work.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.hpp"
#include "updater/download/download_pool.hpp"

namespace brenmoor::updater {

Status run_in_parallel(std::span<const std::size_t> order, std::size_t threads,
                       const WorkItem& work,
                       const std::function<void(std::size_t item)>& finished) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::size_t> ended_items;  // guarded by mutex
    std::size_t running_threads = 0;       // guarded by mutex

    auto worker = [&] {
        std::vector<char> buffer(platform::kChunkSize);
        for (;;) {
            const std::size_t n = next.fetch_add(1);
            if (n >= order.size())
                break;
            work(order[n], buffer);
            std::lock_guard lock(mutex);
            ended_items.push_back(order[n]);
            ended.notify_one();
        }
        std::lock_guard lock(mutex);
        --running_threads;
        ended.notify_one();
    };

    const std::size_t wanted = std::min(order.size(), std::max<std::size_t>(threads, 1));
    std::vector<std::jthread> started;
    started.reserve(wanted);
    Error spawn_error;
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            std::lock_guard lock(mutex);
            started.emplace_back(worker);
            ++running_threads;
        } catch (const std::system_error& error) {
            spawn_error =
                Error{std::string(kThreadStartFailedMessage) + error.what(), error.code()};
            break;
        }
    }
    if (started.empty() && wanted > 0)
        return fail(std::move(spawn_error));

    std::vector<std::size_t> batch;
    for (;;) {
        bool all_ended = false;
        {
            std::unique_lock lock(mutex);
            ended.wait(lock, [&] { return !ended_items.empty() || running_threads == 0; });
            batch.swap(ended_items);
            all_ended = running_threads == 0;
        }
        for (std::size_t item : batch)
            finished(item);
        batch.clear();
        if (all_ended)
            break;
    }
    return {};
}

std::vector<std::size_t> largest_first(std::size_t count,
                                       const std::function<std::uint64_t(std::size_t)>& size_of) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
    return order;
}

}  // namespace brenmoor::updater
