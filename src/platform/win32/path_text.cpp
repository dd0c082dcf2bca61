#include "platform/path_text.hpp"

#include <windows.h>

namespace brenmoor::platform {

// Without the strict flags, an unpaired surrogate or a broken UTF-8 sequence becomes U+FFFD
// instead of failing the whole conversion.
std::string utf8_text(const Path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty())
        return {};
    const int wide_size = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, text.data(), size, nullptr, nullptr);
    return text;
}

void append_utf8(Path::string_type& native, std::string_view utf8) {
    if (utf8.empty())
        return;
    const int utf8_size = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8_size, nullptr, 0);
    const std::size_t start = native.size();
    native.resize(start + static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8_size, native.data() + start, size);
}

}  // namespace brenmoor::platform
