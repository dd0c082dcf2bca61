#include "platform/local_time.hpp"

#include <ctime>

namespace brenmoor::platform {

LocalDate local_date(std::int64_t unix_seconds) {
    const auto time = static_cast<std::time_t>(unix_seconds);
    // The Windows C library keeps localtime's result per thread.
    const std::tm* parts = std::localtime(&time);
    if (parts == nullptr)
        return LocalDate{};
    return LocalDate{parts->tm_year + 1900, static_cast<unsigned>(parts->tm_mon + 1),
                     static_cast<unsigned>(parts->tm_mday)};
}

}  // namespace brenmoor::platform
