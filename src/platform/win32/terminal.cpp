#include "platform/terminal.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "platform/win32/console_output.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

constexpr const wchar_t* kConsoleInput = L"CONIN$";
constexpr const wchar_t* kConsoleOutput = L"CONOUT$";
constexpr std::string_view kConsoleName = "CONIN$";
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::string_view kPasswordTooLong = "the password is longer than 1024 bytes";

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

void use_stream(std::FILE* file, DWORD which, std::ostream& stream) {
    HANDLE handle = ::GetStdHandle(which);
    if (is_console(handle)) {
        std::fflush(file);
        // Never freed: the stream may be written until the very end of the process.
        stream.rdbuf(new ConsoleOutput(handle));
    } else {
        _setmode(_fileno(file), _O_BINARY);
    }
}

// The console input's mode while the prompt waits, so that a Ctrl+C, which ends the process
// from the system's own thread, can put echo back first.
std::atomic<HANDLE> prompt_console{nullptr};
std::atomic<DWORD> prompt_saved_mode{0};

BOOL WINAPI restore_echo(DWORD) {
    if (HANDLE console = prompt_console.load())
        ::SetConsoleMode(console, prompt_saved_mode.load());
    return FALSE;  // the next handler, or the system's, decides what the event does
}

void write_console(HANDLE console, std::string_view text) {
    const std::wstring wide = widen(text);
    DWORD written = 0;
    ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

void prepare_standard_streams() {
    use_stream(stdout, STD_OUTPUT_HANDLE, std::cout);
    use_stream(stderr, STD_ERROR_HANDLE, std::cerr);
    std::clog.rdbuf(std::cerr.rdbuf());
}

bool stderr_is_terminal() {
    // Asked once: switching the console to virtual-terminal sequences is for the whole run.
    static const bool terminal = [] {
        HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (handle == nullptr || !::GetConsoleMode(handle, &mode))
            return false;
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
            return true;
        // Older consoles refuse it; they get plain lines.
        return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
    }();
    return terminal;
}

Result<std::string> read_password(std::string_view prompt) {
    UniqueHandle input(::CreateFileW(kConsoleInput, GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
    UniqueHandle output(::CreateFileW(kConsoleOutput, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    if (!input.valid() || !output.valid())
        return fail(win32_error(::GetLastError(), Path(kConsoleName)));
    DWORD saved = 0;
    if (!::GetConsoleMode(input.get(), &saved))
        return fail(win32_error(::GetLastError(), Path(kConsoleName)));
    write_console(output.get(), prompt);
    prompt_saved_mode.store(saved);
    prompt_console.store(input.get());
    ::SetConsoleCtrlHandler(restore_echo, TRUE);
    const DWORD quiet =
        (saved & ~DWORD{ENABLE_ECHO_INPUT}) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    DWORD error = ::SetConsoleMode(input.get(), quiet) ? 0 : ::GetLastError();

    std::wstring line;
    bool too_long = false;
    while (error == 0) {
        wchar_t chunk[256];
        DWORD got = 0;
        if (!::ReadConsoleW(input.get(), chunk, 256, &got, nullptr)) {
            error = ::GetLastError();
            break;
        }
        if (got == 0) {
            // A Ctrl+C that the process survives ends the line with nothing read.
            error = ERROR_OPERATION_ABORTED;
            break;
        }
        line.append(chunk, got);
        if (line.size() > 4 * kMaxPasswordBytes) {
            too_long = true;
            break;
        }
        if (line.find(L'\n') != std::wstring::npos)
            break;
    }
    ::SetConsoleMode(input.get(), saved);
    prompt_console.store(nullptr);
    ::SetConsoleCtrlHandler(restore_echo, FALSE);
    write_console(output.get(), "\n");  // the line end the typing did not echo

    if (error != 0)
        return fail(win32_error(error, Path(kConsoleName)));
    if (const auto end = line.find_first_of(L"\r\n"); end != std::wstring::npos)
        line.resize(end);
    std::string password = narrow(line);
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    if (too_long || password.size() > kMaxPasswordBytes)
        return fail(std::string(kPasswordTooLong));
    return password;
}

std::optional<int> stderr_terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0)
        return std::nullopt;
    return columns;
}

}  // namespace brenmoor::platform
