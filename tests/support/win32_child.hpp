#pragma once

#ifdef _WIN32

#include <filesystem>
#include <string>

namespace brenmoor::testing {

// The test program started again as a helper that does one thing and ends before any test
// runs. Its task is set through the environment variable kChildTask, which this process sets
// around each start.
inline constexpr const wchar_t* kChildTask = L"BRENMOOR_TEST_CHILD";

// True under Wine, whose limits some tests skip with their reason.
bool running_under_wine();

// The test program's own path.
std::filesystem::path test_program();

// Sets the helper's task for the processes started until the returned guard ends.
class ChildTask {
  public:
    explicit ChildTask(const std::wstring& task);
    ~ChildTask();
    ChildTask(const ChildTask&) = delete;
    ChildTask& operator=(const ChildTask&) = delete;
};

// The exit code of a helper killed while it held a lock ("lock-and-die").
inline constexpr unsigned long kKilledChild = 9;

// Runs the helper with the task and waits for it; its exit code. `creation_flags` go to
// CreateProcessW (DETACHED_PROCESS: no console).
unsigned long run_child(const std::wstring& task, unsigned long creation_flags = 0);

// Starts the helper with the task, given every inheritable handle of this process when
// `inherit_handles`; its process handle for wait_child, or null when it did not start.
void* start_child(const std::wstring& task, bool inherit_handles, unsigned long creation_flags = 0);

// Waits for a helper that start_child started, closes its handle, and returns its exit code.
unsigned long wait_child(void* process);

}  // namespace brenmoor::testing

#endif
