#pragma once

#include <string_view>

namespace brenmoor::shell {

inline constexpr std::string_view kThreadSpawnFailure = "failed to spawn thread";

// The stop for what the launcher cannot go on without (its window, its shape, a thread):
// the message on standard error, then the process ends at once with exit status 1.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace brenmoor::shell
