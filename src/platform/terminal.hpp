#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::platform {

// True when the standard error stream is a terminal, where progress can redraw one line.
bool stderr_is_terminal();

// Shows the prompt on the controlling terminal and reads one line there without echoing it;
// fails when the process has no terminal.
Result<std::string> read_password(std::string_view prompt);

}  // namespace brenmoor::platform
