// The one-launcher claim on Windows: a named pipe beside a locked file.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/single_instance.hpp"
#include "platform/win32/instance_pipe.hpp"
#include "platform/win32/long_path.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::platform {
namespace {

constexpr std::string_view kName = "brenmoor-launcher";

struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add() {
        std::lock_guard hold(mutex);
        ++count;
        changed.notify_all();
    }
    bool wait_for(int wanted) {
        std::unique_lock hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return count >= wanted; });
    }
};

// A raw connection to the pipe, as any process of the user could make.
HANDLE connect_to(const std::wstring& pipe) {
    for (int i = 0; i < 100; ++i) {
        HANDLE handle = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        ::WaitNamedPipeW(pipe.c_str(), 100);
    }
    return INVALID_HANDLE_VALUE;
}

// True when the server lets the connection go before the guard runs out.
bool hung_up(HANDLE pipe) {
    for (int i = 0; i < 300; ++i) {
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, nullptr))
            return true;
        ::Sleep(100);
    }
    return false;
}

TEST(Win32SingleInstance, silent_peers_hold_up_no_later_launcher_and_are_let_go) {
    testing::TempDir dir;
    auto first = claim_instance(dir / "run", kName);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(*first);
    Requests requests;
    (*first)->serve([&] { requests.add(); });

    const std::wstring pipe = instance_pipe_name(*extended_path(dir / "run" / "brenmoor-launcher"));
    std::vector<HANDLE> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(connect_to(pipe));
        ASSERT_NE(silent.back(), INVALID_HANDLE_VALUE) << ::GetLastError();
    }
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(silent.back(), "x", 1, &put, nullptr));

    auto second = claim_instance(dir / "run", kName);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(*second);
    EXPECT_TRUE(requests.wait_for(1)) << "the later launcher's request was held up";
    EXPECT_TRUE(hung_up(silent.front())) << "the first silent peer is still held";
    EXPECT_TRUE(hung_up(silent[silent.size() - 2])) << "the last silent peer is still held";
    for (HANDLE handle : silent)
        ::CloseHandle(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(requests.count, 1);
}

}  // namespace
}  // namespace brenmoor::platform

#endif
