#include "tools/publish/parallel_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kSpawnFailed = "failed to spawn thread";
constexpr unsigned kMaxThreads = 16;

struct FirstFailure {
    std::mutex mutex;
    std::optional<std::size_t> index;
    Error error;

    void offer(std::size_t at, Error e) {
        std::lock_guard lock(mutex);
        if (index && *index <= at)
            return;
        index = at;
        error = std::move(e);
    }
};

}  // namespace

Status run_parallel(std::size_t count, unsigned threads, const Job& job) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    FirstFailure failure;

    auto worker = [&] {
        std::vector<char> buffer(platform::kChunkSize);
        while (!stop.load()) {
            std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            if (auto s = job(i, buffer); !s) {
                failure.offer(i, std::move(s.error()));
                stop.store(true);
            }
        }
    };

    if (count == 0)
        return {};
    auto wanted = static_cast<unsigned>(
        std::min<std::size_t>(std::clamp<unsigned>(threads, 1, kMaxThreads), count));
    std::vector<std::thread> pool;
    bool spawn_failed = false;
    try {
        for (unsigned t = 0; t < wanted; ++t)
            pool.emplace_back(worker);
    } catch (const std::system_error&) {
        stop.store(true);
        spawn_failed = true;
    }
    for (auto& t : pool)
        t.join();
    if (spawn_failed)
        return fail(std::string(kSpawnFailed));
    if (failure.index)
        return fail(std::move(failure.error));
    return {};
}

unsigned default_thread_count() {
    return std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

}  // namespace brenmoor::publish
