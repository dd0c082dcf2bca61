#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kCancelledMessage = "Actualización cancelada";

// The error of a step that a stop request ended.
std::unexpected<Error> cancelled();

// Waits for the duration; false, at once, when a stop is requested before it has passed.
bool wait_unless_stopped(platform::Clock::duration duration, std::stop_token stop);

}  // namespace brenmoor::updater
