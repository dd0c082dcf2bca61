#include "platform/path_text.hpp"

#include "platform/win32/wide_text.hpp"

namespace brenmoor::platform {

Path path_of_utf8(std::string_view utf8) {
    return Path(widen(utf8));
}

std::string utf8_text(const Path& path) {
    return narrow(path.native());
}

std::string generic_utf8_text(const Path& path) {
    return narrow(path.generic_wstring());
}

void append_utf8(Path::string_type& native, std::string_view utf8) {
    native += widen(utf8);
}

}  // namespace brenmoor::platform
