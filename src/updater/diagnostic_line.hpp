#pragma once

#include <string_view>

namespace brenmoor::updater {

// Writes one diagnostic line (prefix, message, line feed) to the standard error stream.
void write_diagnostic_line(std::string_view prefix, std::string_view message);

}  // namespace brenmoor::updater
