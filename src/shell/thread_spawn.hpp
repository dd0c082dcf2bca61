#pragma once

#include <functional>

namespace brenmoor::shell {

// Runs body on a new thread that is never joined. A thread that cannot be started is a
// fatal stop with "failed to spawn thread" and the system error.
void spawn_detached(std::function<void()> body);

}  // namespace brenmoor::shell
