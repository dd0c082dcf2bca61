#include "shell/diagnostics.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brenmoor::shell {

void write_diagnostic(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void fatal_stop(std::string_view message) {
    write_diagnostic({}, message);
    // Other threads may still be running: leave without running static destructors under them.
    std::_Exit(1);
}

}  // namespace brenmoor::shell
