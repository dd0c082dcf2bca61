#include "platform/win32/instance_pipe.hpp"

#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace brenmoor::platform {

std::wstring instance_pipe_name(const std::wstring& folder) {
    // FNV-1a of the path folded to upper case, as the file system compares names.
    std::wstring upper = folder;
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : upper) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"\\\\.\\pipe\\brenmoor-%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace brenmoor::platform
