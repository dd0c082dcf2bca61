#pragma once

namespace brenmoor::platform {

// True when the standard error stream is a terminal, where progress can redraw one line.
bool stderr_is_terminal();

}  // namespace brenmoor::platform
