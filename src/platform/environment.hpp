#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::platform {

// The raw bytes of an environment variable of this process, or nothing when it is not set.
// Windows keeps the environment in UTF-16; there the value is its UTF-8 form.
std::optional<std::string> environment_variable(const std::string& name);

// The arguments main() was given after the program's name, as UTF-8. Windows hands main()
// its arguments in the ANSI code page, so there they are read from the wide command line.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The running executable's path with links resolved.
Result<Path> executable_path();

Result<Path> current_directory();

// The permission bits that this process leaves out of the files it creates (its umask).
std::uint32_t file_creation_mask();

// This process's identifier, which tells apart the lines of two runs in one log.
long process_id();

}  // namespace brenmoor::platform
