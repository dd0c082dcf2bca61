#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::platform {

// The raw bytes of an environment variable of this process, or nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// The running executable's path with links resolved.
Result<Path> executable_path();

Result<Path> current_directory();

// The permission bits that this process leaves out of the files it creates (its umask).
std::uint32_t file_creation_mask();

// This process's identifier, which tells apart the lines of two runs in one log.
long process_id();

}  // namespace brenmoor::platform
