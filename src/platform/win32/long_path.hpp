#pragma once

#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::platform {

// The path as the wide Win32 calls take it: absolute, "\" as the separator, "." and ".."
// resolved, no trailing separator but a root's, and in the extended-length form
// ("\\?\C:\...", "\\?\UNC\server\share\...") that lifts the limit of 260 characters. A path
// that is in that form already is kept as it is.
Result<std::wstring> extended_path(const Path& path);

// The length of an extended path's root, which keeps its separator: "\\?\C:\" or
// "\\?\UNC\server\share\".
std::size_t extended_root_length(std::wstring_view path);

// The path without its extended-length prefix when it fits in 260 characters without it, as
// programs expect their working folder and their own path to look.
std::wstring plain_path(const Path& path);

}  // namespace brenmoor::platform
