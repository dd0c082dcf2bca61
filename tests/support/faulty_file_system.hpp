#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "support/forwarding_file_system.hpp"

namespace brenmoor::testing {

// Wraps a real file system and fails one chosen call with a given error: the N-th call
// (1-based, counted from now) of an operation or of any, or the N-th call of an operation that
// names a given path. With crash_at(), that call and every later call of any operation fail, as if
// the process had died there: nothing after it reaches the disk.
class FaultyFileSystem final : public ForwardingFileSystem {
  public:
    explicit FaultyFileSystem(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}

    void fail_nth(FsOp op, int n, Error error = Error{"injected failure"});
    void fail_at(FsOp op, const platform::Path& path, Error error = Error{"injected failure"},
                 int n = 1);
    // The N-th call of any operation.
    void fail_any_nth(int n, Error error);
    void crash_at(FsOp op, int n);
    void crash_at(FsOp op, const platform::Path& path, int n = 1);
    // Calls of op made so far.
    int calls(FsOp op) const;
    bool crashed() const;
    // The call that was made to fail, as its operation and path.
    std::string failed_call() const;

    std::optional<Error> before(const FsCall& call) override;

  private:
    // An absent op aims at every operation.
    void aim(std::optional<FsOp> op, std::optional<platform::Path> path, int n, Error error,
             bool crash);

    mutable std::mutex mutex_;
    std::array<int, static_cast<std::size_t>(FsOp::count_)> calls_{};
    bool armed_ = false;
    std::optional<FsOp> target_;
    std::optional<platform::Path> target_path_;
    int remaining_ = 0;  // matching calls until the one that fails
    Error error_;
    std::string failed_call_;
    bool crash_ = false;
    bool crashed_ = false;
};

}  // namespace brenmoor::testing
