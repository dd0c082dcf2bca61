#include "shell/fatal_stop.hpp"

#include <cstdlib>

#include "updater/diagnostic_line.hpp"

namespace brenmoor::shell {

void fatal_stop(std::string_view message) {
    updater::write_diagnostic_line({}, message);
    // Other threads may still be running: leave without running static destructors under them.
    std::_Exit(1);
}

}  // namespace brenmoor::shell
