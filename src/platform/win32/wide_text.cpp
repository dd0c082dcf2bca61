#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <climits>

namespace brenmoor::platform {

std::wstring widen(std::string_view utf8) {
    std::wstring wide;
    if (utf8.empty() || utf8.size() > INT_MAX)
        return wide;
    const int length = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    wide.resize(static_cast<std::size_t>(needed));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
    return wide;
}

std::string narrow(std::wstring_view utf16) {
    std::string text;
    if (utf16.empty() || utf16.size() > INT_MAX)
        return text;
    const int length = static_cast<int>(utf16.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(needed));
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, text.data(), needed, nullptr, nullptr);
    return text;
}

}  // namespace brenmoor::platform
