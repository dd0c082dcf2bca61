#include "platform/environment.hpp"

#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include "platform/win32/long_path.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                  static_cast<DWORD>(value.size()));
        if (n == 0) {
            // Set but empty, or not set at all.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return narrow(value);
        }
        value.resize(n);
    }
}

std::vector<std::string> command_line_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

Result<Path> executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return fail(win32_error(::GetLastError()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Links resolved, as on Linux, and shown without the extended prefix where it fits.
    auto resolved = default_file_system().canonical(Path(path));
    if (!resolved)
        return Path(path);
    return Path(plain_path(*resolved));
}

Result<Path> current_directory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
        if (n == 0)
            return fail(win32_error(::GetLastError()));
        if (n < path.size()) {
            path.resize(n);
            return Path(path);
        }
        path.resize(n);
    }
}

// Windows has no creation mask: a new file's access comes from its folder's inherited entries.
std::uint32_t file_creation_mask() {
    return 0;
}

long process_id() {
    return static_cast<long>(::GetCurrentProcessId());
}

}  // namespace brenmoor::platform
