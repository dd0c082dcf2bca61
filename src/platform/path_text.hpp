#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::platform {

// A path's text and the path of a text, in UTF-8. POSIX paths are bytes and pass unchanged;
// Windows paths are UTF-16, and std::filesystem there reads and writes a narrow string in the
// C runtime's code page rather than as UTF-8 (and throws on what that page lacks), so text of
// ours crosses into paths and back only through these, never through Path(std::string),
// `path / text` or path.string().
#if defined(_WIN32)
Path path_of_utf8(std::string_view utf8);
std::string utf8_text(const Path& path);
std::string generic_utf8_text(const Path& path);  // with "/" between the components
void append_utf8(Path::string_type& native, std::string_view utf8);
#else
inline Path path_of_utf8(std::string_view utf8) {
    return Path(utf8);
}
inline const std::string& utf8_text(const Path& path) {
    return path.native();
}
inline std::string generic_utf8_text(const Path& path) {
    return path.generic_string();
}
inline void append_utf8(Path::string_type& native, std::string_view utf8) {
    native.append(utf8);
}
#endif

}  // namespace brenmoor::platform
