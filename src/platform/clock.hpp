#pragma once

#include <chrono>
#include <cstdint>

namespace brenmoor::platform {

// Every span of time a run or a publish measures (phases, rates, stalls, waits) is read from
// this clock: it never jumps when the system's time is set.
using Clock = std::chrono::steady_clock;

// Dates: the log's timestamps, a manifest's expiry, a Retry-After date, the verification
// cache's stamps.
using WallClock = std::chrono::system_clock;

// Seconds since 1970 by the wall clock; 0 for a clock set before then.
inline std::uint64_t unix_seconds_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch())
            .count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brenmoor::platform
