#include "platform/install_lock.hpp"

#include <windows.h>

#include "platform/win32/long_path.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {

struct LockHandle {
    UniqueHandle file;
};

void LockHandleCloser::operator()(LockHandle* handle) const {
    delete handle;
}

Result<LockFile> LockFile::open(const Path& path) {
    auto extended = extended_path(path);
    if (!extended)
        return fail(extended.error());
    // Not inheritable, so the started client cannot keep the file open; shared every way, so
    // that only the lock itself keeps another launcher out.
    UniqueHandle file(::CreateFileW(extended->c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(extended->c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(errno_error(std::errc::is_a_directory, path));
        return fail(win32_error(error, path));
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof(tag)))
        return fail(last_error(path));
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail(errno_error(std::errc::too_many_symbolic_link_levels, path));
    return LockFile(LockHandlePtr(new LockHandle{std::move(file)}));
}

Result<InstallLock> LockFile::lock(LockFile file) {
    // The lock belongs to this handle: another handle of the same process conflicts as well,
    // and the system drops the lock when the handle closes or the process ends.
    OVERLAPPED whole_file{};
    if (!::LockFileEx(file.handle_->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                      0, MAXDWORD, MAXDWORD, &whole_file))
        return fail(win32_error(::GetLastError()));
    return InstallLock(std::move(file.handle_));
}

}  // namespace brenmoor::platform
