#include "support/built_program.hpp"

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide_text.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;
#endif

namespace brenmoor::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// One argument as CommandLineToArgvW reads it back: quoted, with the backslashes before a
// quote (and before the closing one) doubled.
std::wstring quoted(const std::wstring& argument) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string run(const fs::path& program, const std::vector<std::string>& arguments,
                const fs::path& out, const fs::path& err) {
    std::wstring command_line = quoted(program.native());
    for (const auto& argument : arguments)
        command_line += L" " + quoted(platform::widen(argument));
    HANDLE streams[3] = {inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING),
                         inheritable(out, GENERIC_WRITE, CREATE_ALWAYS),
                         inheritable(err, GENERIC_WRITE, CREATE_ALWAYS)};
    std::string status = "not started";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams[0];
    startup.hStdOutput = streams[1];
    startup.hStdError = streams[2];
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &started)) {
        ::WaitForSingleObject(started.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(started.hProcess, &code);
        status = platform::describe_wait_status(static_cast<int>(code));
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
    }
    for (HANDLE stream : streams) {
        if (stream != INVALID_HANDLE_VALUE)
            ::CloseHandle(stream);
    }
    return status;
}
#else
std::string run(const fs::path& program, const std::vector<std::string>& arguments,
                const fs::path& out, const fs::path& err) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return "not started";
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return platform::describe_wait_status(wait_status);
}
#endif

}  // namespace

std::filesystem::path built_program_path(std::string_view name) {
    auto test_program = platform::executable_path();
    fs::path program = (test_program ? test_program->parent_path() : fs::path()) / name;
#ifdef _WIN32
    program += ".exe";
#endif
    return program;
}

ProgramRun run_built_program(std::string_view name, const std::vector<std::string>& arguments,
                             const fs::path& scratch) {
    const fs::path out = scratch / "out";
    const fs::path err = scratch / "err";
    ProgramRun ran{run(built_program_path(name), arguments, out, err), "", ""};
    ran.out = read_file(out);
    ran.err = read_file(err);
    return ran;
}

}  // namespace brenmoor::testing
