#include <unistd.h>

#include "platform/terminal.hpp"

namespace brenmoor::platform {

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace brenmoor::platform
