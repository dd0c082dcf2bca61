#include "platform/path_text.hpp"

#include "platform/win32/wide_text.hpp"

namespace brenmoor::platform {

std::string utf8_text(const Path& path) {
    return narrow(path.native());
}

void append_utf8(Path::string_type& native, std::string_view utf8) {
    native += widen(utf8);
}

}  // namespace brenmoor::platform
