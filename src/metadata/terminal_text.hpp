#pragma once

#include <string>
#include <string_view>

namespace brenmoor::metadata {

// The text as it may be written to a terminal or a log: every control character (C0, DEL
// and C1) and every byte that is not part of well-formed UTF-8 is shown as an escape, "\n",
// "\t", "\r", "\x1b" or "\u009b", so text from a server cannot move the cursor, recolour the
// screen or hide what follows. Everything else is kept as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace brenmoor::metadata
