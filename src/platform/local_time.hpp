#pragma once

#include <cstdint>

namespace brenmoor::platform {

struct LocalDate {
    int year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31

    bool operator==(const LocalDate&) const = default;
};

// The calendar day that a moment (seconds since 1970) falls on in this machine's time zone.
LocalDate local_date(std::int64_t unix_seconds);

}  // namespace brenmoor::platform
