#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "platform/result.hpp"

namespace brenmoor::publish {

using Job = std::function<Status(std::size_t index, std::span<char> buffer)>;

// Runs job(i, buffer) for every i below count on up to `threads` threads of the updater's
// executor, each thread with one buffer of platform::kChunkSize bytes. After a failure no job
// of a higher index starts; the failure with the lowest index is returned.
Status run_parallel(std::size_t count, unsigned threads, const Job& job);

// The number of threads worth using on this machine for hashing and copying.
unsigned default_thread_count();

}  // namespace brenmoor::publish
