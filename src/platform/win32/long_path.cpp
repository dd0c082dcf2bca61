#include "platform/win32/long_path.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";
constexpr std::wstring_view kUnc = L"\\\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";

}  // namespace

std::size_t extended_root_length(std::wstring_view path) {
    if (path.starts_with(kExtendedUnc)) {
        const std::size_t server_end = path.find(L'\\', kExtendedUnc.size());
        const std::size_t share_end =
            server_end == std::wstring_view::npos ? server_end : path.find(L'\\', server_end + 1);
        return share_end == std::wstring_view::npos ? path.size() : share_end + 1;
    }
    return std::min(path.size(), kExtended.size() + 3);
}

Result<std::wstring> extended_path(const Path& path) {
    std::wstring text = path.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.starts_with(kExtended) || text.starts_with(kDevice))
        return text;
    if (text.empty())
        return fail(errno_error(std::errc::no_such_file_or_directory, path));

    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD n =
            ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return fail(last_error(path));
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    std::wstring result;
    if (full.starts_with(kUnc)) {
        result = std::wstring(kExtendedUnc) + full.substr(kUnc.size());
    } else {
        result = std::wstring(kExtended) + full;
    }
    const std::size_t keep = extended_root_length(result);
    while (result.size() > keep && result.back() == L'\\')
        result.pop_back();
    return result;
}

std::wstring plain_path(const Path& path) {
    const std::wstring& text = path.native();
    std::wstring plain;
    if (text.starts_with(kExtendedUnc))
        plain = std::wstring(kUnc) + text.substr(kExtendedUnc.size());
    else if (text.starts_with(kExtended))
        plain = text.substr(kExtended.size());
    else
        return text;
    return plain.size() < MAX_PATH ? plain : text;
}

}  // namespace brenmoor::platform
