#pragma once

#include <windows.h>

#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "platform/win32/unique_handle.hpp"

namespace brenmoor::platform {

// Opens the extended path `path` for its attributes only, sharing it with every other open.
// Unless `follow`, a reparse point at the end is opened itself (FILE_FLAG_OPEN_REPARSE_POINT).
Result<UniqueHandle> open_for_attributes(const std::wstring& path, bool follow, const Path& shown);

// The attributes of an open file. A reparse point that is a name surrogate (a symbolic link or
// a junction) is a link; any other reparse point (a cloud placeholder, a deduplicated file) is
// neither a regular file nor a folder, and the update code refuses to use it as one.
Result<FileAttributes> handle_attributes(HANDLE handle, const Path& shown);

Result<FileAttributes> read_attributes(const Path& path, bool follow);

}  // namespace brenmoor::platform
