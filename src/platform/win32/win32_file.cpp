#include "platform/win32/win32_file.hpp"

#include <algorithm>

#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

// ReadFile and WriteFile take a 32-bit count.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;

}  // namespace

Win32File::~Win32File() {
    static_cast<void>(close());
}

Result<std::size_t> Win32File::read(std::span<char> buffer) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxCall));
    if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        // The writer of a pipe has gone: the end, as read() reports it on POSIX.
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
            return 0;
        return fail(win32_error(error, path_));
    }
    return static_cast<std::size_t>(got);
}

Status Win32File::write(std::span<const char> data) {
    dirty_ = true;
    while (!data.empty()) {
        DWORD put = 0;
        const auto count = static_cast<DWORD>(std::min(data.size(), kMaxCall));
        if (!::WriteFile(handle_.get(), data.data(), count, &put, nullptr))
            return fail(last_error(path_));
        data = data.subspan(put);
    }
    return {};
}

Status Win32File::seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN))
        return fail(last_error(path_));
    return {};
}

// Sets the end without moving the position, as ftruncate does.
Status Win32File::set_length(std::uint64_t length) {
    dirty_ = true;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof(end)))
        return fail(last_error(path_));
    return {};
}

Status Win32File::flush() {
    if (!::FlushFileBuffers(handle_.get()))
        return fail(last_error(path_));
    dirty_ = false;
    return {};
}

Status Win32File::close() {
    if (!handle_.valid())
        return {};
    if (dirty_)
        unflushed_.add(extended_);
    if (!::CloseHandle(handle_.release()))
        return fail(last_error(path_));
    return {};
}

}  // namespace brenmoor::platform
