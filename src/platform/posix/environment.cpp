#include "platform/environment.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace brenmoor::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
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

std::uint32_t file_creation_mask() {
    // Read where the kernel shows it: setting the mask to learn it, even for a moment, would
    // hand the files other threads create meanwhile to everyone.
    std::ifstream status("/proc/self/status");
    constexpr std::string_view kField = "Umask:";
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(kField))
            continue;
        std::string_view digits(line);
        digits.remove_prefix(
            std::min(digits.find_first_not_of(" \t", kField.size()), digits.size()));
        std::uint32_t mask = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8);
        if (error == std::errc() && end != digits.data())
            return mask & 0777;
        break;
    }
    // Where the kernel does not show it, it is set for a moment to the strictest mask (so
    // that a file made meanwhile is too private rather than too open) and read back.
    mode_t mask = ::umask(077);
    ::umask(mask);
    return static_cast<std::uint32_t>(mask);
}

long process_id() {
    return static_cast<long>(::getpid());
}

}  // namespace brenmoor::platform
