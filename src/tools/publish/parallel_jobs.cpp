#include "tools/publish/parallel_jobs.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "updater/parallel_work.hpp"

namespace brenmoor::publish {
namespace {

constexpr unsigned kMaxThreads = 16;

}  // namespace

Status run_parallel(std::size_t count, unsigned threads, const Job& job) {
    const std::vector<std::size_t> order = updater::in_order(count);
    const updater::ParallelWork work{
        .order = order,
        .threads = std::clamp<unsigned>(threads, 1, kMaxThreads),
        .stop = {},
        .task = [&job](std::size_t index, std::span<char> buffer,
                       std::stop_token) { return job(index, buffer); },
    };
    return updater::run_in_parallel(work).status();
}

unsigned default_thread_count() {
    return std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

}  // namespace brenmoor::publish
