#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::trust {

// Seconds since 1970-01-01T00:00:00Z.
using UnixTime = std::int64_t;

// "2030-01-31T12:00:00Z", the one form metadata writes its expiry in.
Result<UnixTime> parse_utc_time(std::string_view text);
std::string format_utc_time(UnixTime time);

}  // namespace brenmoor::trust
