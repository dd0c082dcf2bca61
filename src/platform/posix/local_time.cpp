#include "platform/local_time.hpp"

#include <ctime>

namespace brenmoor::platform {

LocalDate local_date(std::int64_t unix_seconds) {
    const auto time = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    if (localtime_r(&time, &parts) == nullptr)
        return LocalDate{};
    return LocalDate{parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                     static_cast<unsigned>(parts.tm_mday)};
}

}  // namespace brenmoor::platform
