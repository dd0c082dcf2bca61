#pragma once

#include <string>
#include <string_view>

namespace brenmoor::text {

// Text from elsewhere (the server, the build, the file system, the command line) made safe for
// where it is shown.

// The text as it may be written to a terminal or a log: every control character (C0, DEL and
// C1) and every byte that is not part of well-formed UTF-8 is shown as an escape, "\n", "\t",
// "\r", "\x1b" or "\u009b", so a text from elsewhere cannot move the cursor, recolour the screen
// or hide what came before it. Everything else is kept as it is.
std::string escape_control_characters(std::string_view text);

// The text as the page may be given it: each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace brenmoor::text
