#ifdef _WIN32

#include "support/win32_child.hpp"

#include <windows.h>

#include <fstream>
#include <iostream>

#include "platform/cancel_signals.hpp"
#include "platform/environment.hpp"
#include "platform/terminal.hpp"

namespace brenmoor::testing {
namespace {

constexpr DWORD kNotLocked = 1;

bool lock_whole(HANDLE file) {
    OVERLAPPED whole{};
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &whole) != FALSE;
}

HANDLE open_shared(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
}

// Gives up after about 30 s, so a failing test leaves nothing behind.
void wait_for_file(const std::wstring& path) {
    for (int i = 0; i < 1500 && ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep(20);
}

// Tasks: "exit:N", "end-with:HEX" (ends as a crash with that code would), "report:FILE" (its
// working folder and whether the handle named in BRENMOOR_TEST_HANDLE reached it), "hold:FILE"
// (locks FILE, makes FILE.held, waits for FILE.release), "lock-and-die:FILE", "try-lock:FILE",
// "linger:FILE" (waits for FILE), "print" (one Spanish line on each standard stream),
// "arguments:FILE", "console-event:N" (sends itself console event N with the stop on signals
// set up; 0 once the stop came), "password:FILE" (asks for a password and writes what it got,
// or its error).
[[noreturn]] void run_task(const std::wstring& task) {
    const std::size_t colon = task.find(L':');
    const std::wstring verb = task.substr(0, colon);
    const std::wstring argument = colon == std::wstring::npos ? L"" : task.substr(colon + 1);
    DWORD code = 0;
    if (verb == L"exit") {
        code = static_cast<DWORD>(std::stoul(argument));
    } else if (verb == L"end-with") {
        ::TerminateProcess(::GetCurrentProcess(),
                           static_cast<UINT>(std::stoul(argument, nullptr, 16)));
    } else if (verb == L"report") {
        wchar_t folder[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, folder);
        wchar_t handle_text[32] = {};
        ::GetEnvironmentVariableW(L"BRENMOOR_TEST_HANDLE", handle_text, 32);
        auto handle = reinterpret_cast<HANDLE>(
            static_cast<std::uintptr_t>(std::wcstoull(handle_text, nullptr, 10)));
        DWORD flags = 0;
        const bool inherited = handle != nullptr && ::GetHandleInformation(handle, &flags) &&
                               ::GetFileType(handle) == FILE_TYPE_DISK;
        std::wofstream out{std::filesystem::path(argument)};
        out << folder << L"\n" << (inherited ? L"inherited" : L"none") << L"\n";
    } else if (verb == L"hold" || verb == L"lock-and-die") {
        HANDLE file = open_shared(argument);
        if (!lock_whole(file))
            code = kNotLocked;
        else if (verb == L"lock-and-die")
            ::TerminateProcess(::GetCurrentProcess(), kKilledChild);
        std::ofstream{std::filesystem::path(argument + L".held")};
        wait_for_file(argument + L".release");
    } else if (verb == L"linger") {
        wait_for_file(argument);
    } else if (verb == L"try-lock") {
        code = lock_whole(open_shared(argument)) ? 0 : kNotLocked;
    } else if (verb == L"print") {
        platform::prepare_standard_streams();
        std::cout << "Actualización lista\n" << std::flush;
        std::cerr << "Sin conexión\n" << std::flush;
    } else if (verb == L"console-event") {
        // A console of its own, so the event reaches this process alone.
        ::FreeConsole();
        ::AllocConsole();
        std::stop_source source;
        code = kNotLocked;
        if (platform::cancel_on_signals(source) &&
            ::GenerateConsoleCtrlEvent(static_cast<DWORD>(std::stoul(argument)), 0)) {
            for (int i = 0; i < 250 && !source.stop_requested(); ++i)
                ::Sleep(20);
            code = source.stop_requested() ? 0 : kNotLocked;
        }
    } else if (verb == L"password") {
        auto password = platform::read_password("Password: ");
        std::ofstream out{std::filesystem::path(argument), std::ios::binary};
        out << (password ? "password: " + *password : "error: " + password.error().message);
    } else if (verb == L"arguments") {
        std::ofstream out{std::filesystem::path(argument), std::ios::binary};
        for (const auto& each : platform::command_line_arguments(0, nullptr))
            out << each << "\n";
    }
    ::ExitProcess(code);
}

// Runs before main, so a helper never reaches the tests.
const bool child_started = [] {
    wchar_t task[1024] = {};
    if (::GetEnvironmentVariableW(kChildTask, task, 1024) > 0)
        run_task(task);
    return false;
}();

}  // namespace

bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::filesystem::path test_program() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

ChildTask::ChildTask(const std::wstring& task) {
    ::SetEnvironmentVariableW(kChildTask, task.c_str());
}

ChildTask::~ChildTask() {
    ::SetEnvironmentVariableW(kChildTask, nullptr);
}

void* start_child(const std::wstring& task, bool inherit_handles, unsigned long creation_flags) {
    ChildTask set(task);
    std::wstring program = test_program().native();
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                          inherit_handles ? TRUE : FALSE, creation_flags, nullptr, nullptr,
                          &startup, &started))
        return nullptr;
    ::CloseHandle(started.hThread);
    return started.hProcess;
}

unsigned long wait_child(void* process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code;
}

unsigned long run_child(const std::wstring& task, unsigned long creation_flags) {
    void* process = start_child(task, false, creation_flags);
    return process == nullptr ? ~0ul : wait_child(process);
}

}  // namespace brenmoor::testing

#endif
