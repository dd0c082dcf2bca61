#pragma once

#include "platform/file_system.hpp"

namespace brenmoor::platform {

// The path of the running program's executable file, as the system reports it.
Result<Path> executable_path();

}  // namespace brenmoor::platform
