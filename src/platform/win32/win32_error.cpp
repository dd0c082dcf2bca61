#include "platform/win32/win32_error.hpp"

#include <optional>
#include <string>

#include "platform/win32/wide_text.hpp"

namespace brenmoor::platform {
namespace {

std::optional<std::errc> posix_counterpart(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return std::errc::no_such_file_or_directory;
        case ERROR_ACCESS_DENIED:
            return std::errc::permission_denied;
        case ERROR_PRIVILEGE_NOT_HELD:
            return std::errc::operation_not_permitted;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::errc::file_exists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::errc::no_space_on_device;
        case ERROR_WRITE_PROTECT:
            return std::errc::read_only_file_system;
        case ERROR_DIR_NOT_EMPTY:
            return std::errc::directory_not_empty;
        case ERROR_DIRECTORY:
            return std::errc::not_a_directory;
        case ERROR_FILENAME_EXCED_RANGE:
            return std::errc::filename_too_long;
        case ERROR_NOT_SAME_DEVICE:
            return std::errc::cross_device_link;
        case ERROR_NOT_A_REPARSE_POINT:
        case ERROR_INVALID_PARAMETER:
            return std::errc::invalid_argument;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::errc::not_enough_memory;
        // The system's own texts for these hold a "%1" for the program's name.
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return std::errc::executable_format_error;
        default:
            return std::nullopt;
    }
}

// The C runtime knows no text for the codes POSIX added after C89; these are glibc's words.
std::string posix_text(std::errc code) {
    switch (code) {
        case std::errc::too_many_symbolic_link_levels:
            return "Too many levels of symbolic links";
        case std::errc::operation_not_supported:
            return "Operation not supported";
        default:
            return std::make_error_code(code).message();
    }
}

std::string system_text(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    if (buffer != nullptr)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        return "system error " + std::to_string(error);
    return narrow(text);
}

}  // namespace

Error win32_error(DWORD error) {
    if (auto code = posix_counterpart(error))
        return Error{posix_text(*code), std::make_error_code(*code)};
    return Error{system_text(error),
                 std::error_code(static_cast<int>(error), std::system_category())};
}

Error win32_error(DWORD error, const Path& shown) {
    Error result = win32_error(error);
    result.message = shown.string() + ": " + result.message;
    return result;
}

Error last_error(const Path& shown) {
    return win32_error(::GetLastError(), shown);
}

Error errno_error(std::errc code, const Path& shown) {
    return Error{shown.string() + ": " + posix_text(code), std::make_error_code(code)};
}

}  // namespace brenmoor::platform
