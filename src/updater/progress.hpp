#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace brenmoor::updater {

// One progress report of a run; the phase is one of "checking", "downloading", "installing".
struct ProgressUpdate {
    std::string detail;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const ProgressUpdate&) const = default;
};

using ProgressSink = std::function<void(const ProgressUpdate&)>;

}  // namespace brenmoor::updater
