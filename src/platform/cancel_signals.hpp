#pragma once

#include <stop_token>

#include "platform/result.hpp"

namespace brenmoor::platform {

// From now on an interrupt or a termination request (SIGINT, SIGTERM; on Windows Ctrl+C,
// Ctrl+Break and the console's close) requests a stop from the source instead of ending the
// process, so a run stops at its next safe point and keeps its downloads. A thread of its own
// makes the request: a signal handler may do next to nothing.
Status cancel_on_signals(std::stop_source source);

}  // namespace brenmoor::platform
