// The install lock, the client's start and the console on Windows, with the test program
// started again as the other process.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/environment.hpp"
#include "platform/install_lock.hpp"
#include "platform/process.hpp"
#include "support/other_process.hpp"
#include "support/temp_dir.hpp"
#include "support/win32_child.hpp"

namespace brenmoor::platform {
namespace {

using testing::TempDir;

bool lock_taken(const Path& path) {
    auto file = LockFile::open(path);
    return file && LockFile::lock(std::move(*file));
}

TEST(Win32InstallLock, a_second_lock_fails_in_this_process_and_in_another) {
    TempDir dir;
    const Path path = dir / ".brenmoor.lock";
    auto file = LockFile::open(path);
    ASSERT_TRUE(file) << file.error().message;
    auto held = LockFile::lock(std::move(*file));
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_FALSE(lock_taken(path));
    EXPECT_FALSE(testing::other_process_can_lock(path));
    { InstallLock released = std::move(*held); }
    EXPECT_TRUE(testing::other_process_can_lock(path));
    EXPECT_TRUE(lock_taken(path));
}

TEST(Win32InstallLock, a_lock_held_elsewhere_refuses_and_one_left_by_a_killed_process_does_not) {
    TempDir dir;
    const Path path = dir / ".brenmoor.lock";
    testing::while_other_process_holds_lock(path, [&] { EXPECT_FALSE(lock_taken(path)); });
    EXPECT_TRUE(lock_taken(path));

    EXPECT_EQ(testing::run_child(L"lock-and-die:" + path.native()), 9u);
    EXPECT_TRUE(lock_taken(path));
}

TEST(Win32Process, exit_codes_and_crashes_are_described) {
    struct Case {
        std::wstring task;
        std::optional<int> exit_code;
        std::string description;
    };
    const Case cases[] = {
        {L"exit:0", 0, "exit code: 0"},
        {L"exit:3", 3, "exit code: 3"},
        {L"exit:255", 255, "exit code: 255"},
        {L"end-with:C0000005", std::nullopt, "exception 0xC0000005"},
        {L"end-with:C0000409", std::nullopt, "exception 0xC0000409"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::test_program().string());
        testing::ChildTask task(c.task);
        auto started = Process::start(testing::test_program(), dir.path());
        ASSERT_TRUE(started) << started.error().message;
        auto ended = started->wait();
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_EQ(ended->exit_code, c.exit_code);
        EXPECT_EQ(ended->description, c.description);
    }
}

TEST(Win32Process, the_client_starts_in_its_folder_and_inherits_no_handle) {
    TempDir dir;
    const Path folder = dir / "Tandril ñ";
    std::filesystem::create_directory(folder);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE open = ::CreateFileW((dir / "inheritable").c_str(), GENERIC_WRITE, 0, &inheritable,
                                CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    ::SetEnvironmentVariableW(L"BRENMOOR_TEST_HANDLE",
                              std::to_wstring(reinterpret_cast<std::uintptr_t>(open)).c_str());
    const Path report = dir / "report.txt";
    {
        testing::ChildTask task(L"report:" + report.native());
        auto started = Process::start(testing::test_program(), folder);
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ(started->wait()->exit_code, 0);
    }
    ::CloseHandle(open);
    ::SetEnvironmentVariableW(L"BRENMOOR_TEST_HANDLE", nullptr);
    std::wifstream in(report);
    std::wstring started_in, handle;
    std::getline(in, started_in);
    std::getline(in, handle);
    EXPECT_EQ(std::filesystem::path(started_in), folder);
    EXPECT_EQ(handle, L"none");
}

TEST(Win32Process, a_missing_client_fails_to_start) {
    TempDir dir;
    auto started = Process::start(dir / "Tandril.exe", dir.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "No such file or directory");
}

// A player named José has LOCALAPPDATA=C:\Users\José\AppData\Local.
TEST(Win32Environment, variables_are_read_as_utf8_and_unset_differs_from_empty) {
    ::SetEnvironmentVariableW(L"BRENMOOR_TEST_VALUE", L"C:\\Users\\José\\AppData\\Local");
    EXPECT_EQ(environment_variable("BRENMOOR_TEST_VALUE"), "C:\\Users\\José\\AppData\\Local");
    ::SetEnvironmentVariableW(L"BRENMOOR_TEST_VALUE", L"");
    EXPECT_EQ(environment_variable("BRENMOOR_TEST_VALUE"), "");
    ::SetEnvironmentVariableW(L"BRENMOOR_TEST_VALUE", nullptr);
    EXPECT_EQ(environment_variable("BRENMOOR_TEST_VALUE"), std::nullopt);
    EXPECT_EQ(environment_variable("LOCALAPPDATA").has_value(), true);

    auto executable = executable_path();
    ASSERT_TRUE(executable) << executable.error().message;
    EXPECT_TRUE(std::filesystem::equivalent(*executable, testing::test_program()));
    EXPECT_EQ(process_id(), static_cast<long>(::GetCurrentProcessId()));
}

}  // namespace
}  // namespace brenmoor::platform

#endif
