#include "platform/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/posix/unique_fd.hpp"

namespace brenmoor::platform {

struct LockHandle {
    UniqueFd fd;
};

void LockHandleCloser::operator()(LockHandle* handle) const {
    delete handle;
}

Result<LockFile> LockFile::open(const Path& path) {
    // Close-on-exec keeps the started client from inheriting, and so outliving, the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(system_error(errno, path.string()));
    return LockFile(LockHandlePtr(new LockHandle{UniqueFd(fd)}));
}

Result<InstallLock> LockFile::lock(LockFile file) {
    // flock belongs to the open file description, so a second open in this process conflicts
    // as well, and the kernel drops the lock with the last descriptor.
    int rc;
    do {
        rc = ::flock(file.handle_->fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return fail(system_error(errno));
    return InstallLock(std::move(file.handle_));
}

}  // namespace brenmoor::platform
