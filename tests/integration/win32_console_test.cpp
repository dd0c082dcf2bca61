// What reaches a pipe and what the program reads from its command line, on Windows.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <string>

#include "platform/file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/win32_child.hpp"

namespace brenmoor::platform {
namespace {

using testing::TempDir;

// Starts the helper with the command line and its standard output and error in files.
void run_with_files(const std::wstring& task, const std::wstring& arguments, const Path& out,
                    const Path& err) {
    testing::ChildTask set(task);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_file = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                    CREATE_ALWAYS, 0, nullptr);
    HANDLE err_file = ::CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                    CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out_file, INVALID_HANDLE_VALUE);
    ASSERT_NE(err_file, INVALID_HANDLE_VALUE);
    const std::wstring program = testing::test_program().native();
    std::wstring command_line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
    ::WaitForSingleObject(started.hProcess, INFINITE);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    ::CloseHandle(out_file);
    ::CloseHandle(err_file);
}

TEST(Win32Console, redirected_streams_get_the_utf8_bytes_with_bare_line_ends) {
    TempDir dir;
    run_with_files(L"print", L"", dir / "out", dir / "err");
    EXPECT_EQ(testing::read_file(dir / "out"), "Actualización lista\n");
    EXPECT_EQ(testing::read_file(dir / "err"), "Sin conexión\n");
}

TEST(Win32Console, arguments_are_read_as_utf8_from_the_wide_command_line) {
    TempDir dir;
    const Path listing = dir / "arguments";
    run_with_files(L"arguments:" + listing.native(),
                   L"--build-version \"1.0 año\" D:\\Construcción\\Windows \"\"", dir / "out",
                   dir / "err");
    EXPECT_EQ(testing::read_file(listing),
              "--build-version\n1.0 año\nD:\\Construcción\\Windows\n\n");
}

// The publisher then says that it needs BRENMOOR_SIGN_PASSWORD, rather than waiting forever.
TEST(Win32Console, a_password_prompt_without_a_console_fails_at_once) {
    TempDir dir;
    EXPECT_EQ(testing::run_child(L"password:" + (dir / "got").native(), DETACHED_PROCESS), 0u);
    const std::string got = testing::read_file(dir / "got");
    EXPECT_TRUE(got.starts_with("error: CONIN$: ")) << got;
}

// Without the handler the system would end the helper with STATUS_CONTROL_C_EXIT.
TEST(Win32Console, ctrl_c_and_ctrl_break_request_the_stop_and_leave_the_process_running) {
    EXPECT_EQ(testing::run_child(L"console-event:" + std::to_wstring(CTRL_C_EVENT)), 0u);
    if (testing::running_under_wine()) {
        std::cout << "skipped under Wine: GenerateConsoleCtrlEvent delivers no Ctrl+Break\n";
        return;
    }
    EXPECT_EQ(testing::run_child(L"console-event:" + std::to_wstring(CTRL_BREAK_EVENT)), 0u);
}

}  // namespace
}  // namespace brenmoor::platform

#endif
