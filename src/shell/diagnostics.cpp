#include "shell/diagnostics.hpp"

#include <cstdlib>

#include "updater/diagnostics.hpp"

namespace brenmoor::shell {

void write_diagnostic(std::string_view prefix, std::string_view text) {
    updater::write_diagnostic_line(prefix, text);
}

void fatal_stop(std::string_view message) {
    write_diagnostic({}, message);
    // Other threads may still be running: leave without running static destructors under them.
    std::_Exit(1);
}

}  // namespace brenmoor::shell
