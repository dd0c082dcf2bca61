#pragma once

#include <windows.h>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::platform {

// The error of a failed Win32 call. A failure that POSIX names too carries its generic code and
// text ("No such file or directory"), so callers tell it apart as on Linux and users read the
// same words; any other keeps the system's own code and description.
Error win32_error(DWORD error);
Error win32_error(DWORD error, const Path& shown);
Error last_error(const Path& shown);

// An error this layer finds itself, with the generic code and the text Linux gives it.
Error errno_error(std::errc code, const Path& shown);

}  // namespace brenmoor::platform
