#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::platform {

// A path's text and the path of a text, in UTF-8. POSIX paths are bytes and pass unchanged;
// Windows paths are UTF-16, and std::filesystem there reads a narrow string in the C
// runtime's code page rather than as UTF-8, so text of ours crosses into paths through these.
#if defined(_WIN32)
std::string utf8_text(const Path& path);
void append_utf8(Path::string_type& native, std::string_view utf8);
#else
inline const std::string& utf8_text(const Path& path) {
    return path.native();
}
inline void append_utf8(Path::string_type& native, std::string_view utf8) {
    native.append(utf8);
}
#endif

}  // namespace brenmoor::platform
