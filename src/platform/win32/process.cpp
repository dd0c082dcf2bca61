#include "platform/process.hpp"

#include <windows.h>

#include <cstdio>

#include "platform/win32/long_path.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

// An exit code whose two top bits are set is an NTSTATUS error: the process died of an
// exception (0xC0000005 an access violation, 0xC0000409 a failed stack check) or was ended
// with one.
bool is_exception(DWORD code) {
    return (code & 0xC0000000u) == 0xC0000000u && code != 0xFFFFFFFFu;
}

// The command line's first argument, quoted as the C runtime splits it: a path holds no
// quote, so quoting it whole is enough, and a backslash before the closing quote is doubled.
std::wstring quoted(const std::wstring& program) {
    std::wstring line = L"\"" + program;
    if (!program.empty() && program.back() == L'\\')
        line += L'\\';
    return line + L"\"";
}

}  // namespace

struct ProcessHandle {
    UniqueHandle process;
};

void ProcessHandleCloser::operator()(ProcessHandle* handle) const {
    delete handle;
}

Result<Process> Process::start(const Path& executable, const Path& working_directory) {
    const std::wstring program = plain_path(executable);
    const std::wstring folder = plain_path(working_directory);
    std::wstring command_line = quoted(program);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // No handle of this process is inherited (the lock file's, the web engine's pipes). A
    // console client still shares the console, which is the console's own doing.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, folder.c_str(), &startup, &started))
        return fail(win32_error(::GetLastError()));
    ::CloseHandle(started.hThread);
    return Process(std::unique_ptr<ProcessHandle, ProcessHandleCloser>(
        new ProcessHandle{UniqueHandle(started.hProcess)}));
}

Result<ExitStatus> Process::wait() {
    if (::WaitForSingleObject(handle_->process.get(), INFINITE) != WAIT_OBJECT_0)
        return fail(win32_error(::GetLastError()));
    DWORD code = 0;
    if (!::GetExitCodeProcess(handle_->process.get(), &code))
        return fail(win32_error(::GetLastError()));
    ExitStatus result;
    if (!is_exception(code))
        result.exit_code = static_cast<int>(code);
    result.description = describe_wait_status(static_cast<int>(code));
    return result;
}

// On Windows the status is the exit code itself.
std::string describe_wait_status(int status) {
    const auto code = static_cast<DWORD>(status);
    if (is_exception(code)) {
        char text[32];
        std::snprintf(text, sizeof(text), "exception 0x%08lX", static_cast<unsigned long>(code));
        return text;
    }
    return "exit code: " + std::to_string(status);
}

}  // namespace brenmoor::platform
