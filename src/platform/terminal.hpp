#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::platform {

// True when the standard error stream is a terminal, where progress can redraw one line.
bool stderr_is_terminal();

// Shows the prompt on the controlling terminal and reads one line there without echoing it;
// fails when the process has no terminal.
Result<std::string> read_password(std::string_view prompt);

// The width in columns of the terminal on the standard error stream, or nothing when it is
// not a terminal or does not say.
std::optional<int> stderr_terminal_columns();

}  // namespace brenmoor::platform
