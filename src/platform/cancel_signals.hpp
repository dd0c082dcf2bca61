#pragma once

#include <atomic>

#include "platform/result.hpp"

namespace brenmoor::platform {

// From now on an interrupt or a termination request (SIGINT, SIGTERM) stores true into the
// flag instead of ending the process, so a run can stop at its next check and keep its
// downloads. The flag must live as long as the process.
Status cancel_on_signals(std::atomic<bool>& flag);

}  // namespace brenmoor::platform
