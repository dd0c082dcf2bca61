#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::platform {

// Makes the standard output and error streams carry their UTF-8 text as meant. On Windows a
// console is written through its wide-character output, so Spanish shows whatever its code
// page, and a pipe or file gets the UTF-8 bytes unchanged (no line-end translation);
// elsewhere there is nothing to do. Call at the start of main, before anything is written.
void prepare_standard_streams();

// True when the standard error stream is a terminal, where progress can redraw one line (on
// Windows: a console that takes virtual-terminal sequences).
bool stderr_is_terminal();

// Shows the prompt on the controlling terminal and reads one line there without echoing it;
// fails when the process has no terminal.
Result<std::string> read_password(std::string_view prompt);

// The width in columns of the terminal on the standard error stream, or nothing when it is
// not a terminal or does not say.
std::optional<int> stderr_terminal_columns();

}  // namespace brenmoor::platform
