#include "updater/client_folder_lock.hpp"

#include "updater/net/failure.hpp"

namespace brenmoor::updater {
namespace {

// POSIX resolves a link named before a trailing "/" or "/.", which would hide it from a read
// of attributes that is meant not to follow it.
platform::Path without_trailing_separators(platform::Path path) {
    while (path.has_relative_path() && (path.filename().empty() || path.filename() == "."))
        path = path.parent_path();
    // "." and "./" come down to nothing, which names no folder; they mean the current one.
    return path.empty() ? platform::Path(".") : path;
}

}  // namespace

Result<InstallLock> acquire_install_lock(platform::FileSystem& fs,
                                         const platform::Path& client_path) {
    const platform::Path client_dir = without_trailing_separators(client_path);
    if (auto created = fs.create_directories(client_dir); !created)
        return fail(created.error());

    auto folder = fs.attributes(client_dir);
    if (!folder)
        return fail(folder.error());
    if (folder->is_link())
        return fail(std::string(kLinkedClientFolderMessage));

    const platform::Path lock_path = client_dir / kLockFileName;
    // A read error here normally means the file does not exist yet.
    if (auto lock_file = fs.attributes(lock_path); lock_file && lock_file->is_link())
        return fail(std::string(kLinkedLockMessage));

    auto opened = platform::LockFile::open(lock_path);
    if (!opened)
        return fail(opened.error());
    // Whatever the reason the lock cannot be taken, the user sees that someone else holds it.
    auto locked = platform::LockFile::lock(std::move(*opened));
    if (!locked) {
        return fail(with_failure(Error{std::string(kLockHeldMessage)}, FailureClass::lock_held));
    }
    return std::move(*locked);
}

}  // namespace brenmoor::updater
