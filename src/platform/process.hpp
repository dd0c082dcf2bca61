#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::platform {

// How a process ended, as the system describes it: "exit code: 3", "signal: 11 (SIGSEGV)".
struct ExitStatus {
    std::optional<int> exit_code;  // absent when the process did not exit by itself
    std::string description;

    bool success() const { return exit_code == 0; }
};

struct ProcessHandle;
struct ProcessHandleCloser {
    void operator()(ProcessHandle* handle) const;
};

// A started child process, owned by whoever waits for it. The launcher never stops it.
class Process {
  public:
    // Starts the executable with no arguments, this process's environment and standard
    // streams (and no other descriptor), and the given working directory.
    static Result<Process> start(const Path& executable, const Path& working_directory);

    // Waits without a time limit until the process ends. Call at most once.
    Result<ExitStatus> wait();

  private:
    explicit Process(std::unique_ptr<ProcessHandle, ProcessHandleCloser> handle)
        : handle_(std::move(handle)) {}
    std::unique_ptr<ProcessHandle, ProcessHandleCloser> handle_;
};

// The description of a raw wait status of this system.
std::string describe_wait_status(int status);

}  // namespace brenmoor::platform
