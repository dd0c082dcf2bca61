/*
 * Finds the running program's own file through the link /proc/self/exe, growing the buffer until
 * the target fits.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/executable_path.hpp"

namespace brenmoor::platform {

Result<Path> executable_path() {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
        if (n < 0) return fail(system_error(errno, "/proc/self/exe"));
        // readlink cuts a long target silently, so a full buffer counts as cut.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return Path(target);
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace brenmoor::platform
