#include "platform/environment.hpp"

#include <cstdlib>
#include <system_error>

namespace brenmoor::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

Result<Path> executable_path() {
    std::error_code error;
    Path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(system_error(error.value(), "/proc/self/exe"));
    return path;
}

Result<Path> current_directory() {
    std::error_code error;
    Path path = std::filesystem::current_path(error);
    if (error)
        return fail(system_error(error.value()));
    return path;
}

}  // namespace brenmoor::platform
