#include "updater/diagnostic_line.hpp"

#include <iostream>
#include <string>

namespace brenmoor::updater {

void write_diagnostic_line(std::string_view prefix, std::string_view message) {
    // One write, so lines of different threads never interleave.
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

}  // namespace brenmoor::updater
