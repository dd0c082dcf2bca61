#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/clock.hpp"

namespace brenmoor::updater {

// The wait a Retry-After header asks for: delay-seconds, or an HTTP date (any of the three
// forms HTTP allows), measured from now; a date already past asks for no wait. Nothing when
// the value is neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      platform::WallClock::time_point now);

}  // namespace brenmoor::updater
