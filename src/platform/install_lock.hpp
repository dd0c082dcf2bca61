#pragma once

#include <memory>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::platform {

struct LockHandle;
struct LockHandleCloser {
    void operator()(LockHandle* handle) const;
};
using LockHandlePtr = std::unique_ptr<LockHandle, LockHandleCloser>;

// A lock file held under an exclusive lock. The lock ends when this is destroyed or the
// process dies; it may be moved to another thread.
class InstallLock {
  private:
    friend class LockFile;
    explicit InstallLock(LockHandlePtr handle) : handle_(std::move(handle)) {}
    LockHandlePtr handle_;
};

// A lock file that is open but not locked yet.
class LockFile {
  public:
    // Opens the file for reading and writing, creating it when missing and never truncating
    // it. A link in the last component is refused.
    static Result<LockFile> open(const Path& path);

    // Takes the exclusive lock without waiting. It fails while any other open of the file,
    // in this process or another, holds it; the file is closed then.
    static Result<InstallLock> lock(LockFile file);

  private:
    explicit LockFile(LockHandlePtr handle) : handle_(std::move(handle)) {}
    LockHandlePtr handle_;
};

}  // namespace brenmoor::platform
