#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/posix/unique_fd.hpp"

namespace brenmoor::platform {
namespace {

Error path_error(int err, const Path& path) {
    return system_error(err, path.string());
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::regular;
    if (S_ISDIR(mode))
        return FileKind::directory;
    if (S_ISLNK(mode))
        return FileKind::symlink;
    return FileKind::other;
}

// `name` is relative to the folder `at` (AT_FDCWD: the working folder); `shown` names it in
// errors.
Result<FileAttributes> read_attributes_at(int at, const char* name, bool follow,
                                          const Path& shown) {
    struct statx st {};
    int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME |
                    STATX_INO | STATX_NLINK;
    if (::statx(at, name, flags, mask, &st) != 0)
        return fail(path_error(errno, shown));
    FileAttributes a;
    a.kind = kind_of(st.stx_mode);
    a.size = st.stx_size;
    a.mode = st.stx_mode & 07777;
    if (st.stx_mask & STATX_NLINK)
        a.links = st.stx_nlink;
    a.modified = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
    if (st.stx_mask & STATX_CTIME)
        a.changed = FileTime{st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
    if (st.stx_mask & STATX_BTIME)
        a.created = FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    if (st.stx_mask & STATX_INO) {
        std::uint64_t volume = (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
        a.identity = FileIdentity{volume, st.stx_ino};
    }
    return a;
}

Result<FileAttributes> read_attributes(const Path& path, bool follow) {
    return read_attributes_at(AT_FDCWD, path.c_str(), follow, path);
}

// Opened without blocking, so a named pipe at the path cannot stall the open (for writing it
// fails at once, for reading it reads as empty); blocking again after.
Result<UniqueFd> open_unblocked(const Path& path, int flags, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd.valid())
        return fail(path_error(errno, path));
    // Only the non-blocking flag goes: an append mode must stay.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return fail(path_error(errno, path));
    return fd;
}

// A file about to be written anew replaces whatever stands at its path: a link, or a file
// that another name shares, is removed rather than written through, so that no write meant
// for this folder lands in a file elsewhere.
Status clear_for_new_file(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};  // nothing there, or the open says why
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(path_error(errno, path));
    }
    return {};
}

// The plain loop, for when the kernel cannot copy between the two files itself.
Status copy_by_buffer(int in, const Path& from, int out, const Path& to) {
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(path_error(errno, from));
        }
        if (got == 0)
            return {};
        for (ssize_t put = 0; put < got;) {
            ssize_t n = ::write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail(path_error(errno, to));
            }
            put += n;
        }
    }
}

Status copy_content(int in, const Path& from, int out, const Path& to) {
    for (;;) {
        // Asks for far more than a file holds; the kernel copies what it will per call.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return {};
        switch (errno) {
            case EINTR:
                continue;
            // No range copy between these files (or none on this kernel); both offsets stay
            // where the last range ended, so the plain loop carries on from there.
            case EXDEV:
            case ENOSYS:
            case EOPNOTSUPP:
            case EINVAL:
            // Either file may have failed; the plain loop tells which.
            case EIO:
                return copy_by_buffer(in, from, out, to);
            // What remains (no room, too large, not permitted) concerns the file being written.
            default:
                return fail(path_error(errno, to));
        }
    }
}

// The folder is reached through its descriptor: a look-up resolves one name, not the whole path.
class PosixFolder final : public Folder {
  public:
    explicit PosixFolder(UniqueFd fd) : fd_(std::move(fd)) {}

    Result<FileAttributes> attributes(const Path& path) override {
        const std::string& text = path.native();
        const char* name = text.c_str() + (text.rfind('/') + 1);  // npos + 1 is 0
        return read_attributes_at(fd_.get(), name, false, path);
    }

  private:
    UniqueFd fd_;
};

class PosixFile final : public File {
  public:
    PosixFile(UniqueFd fd, Path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    Result<std::size_t> read(std::span<char> buffer) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                return fail(path_error(errno, path_));
        }
    }

    Status write(std::span<const char> data) override {
        while (!data.empty()) {
            ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail(path_error(errno, path_));
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    Status seek(std::uint64_t offset) override {
        if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return fail(path_error(errno, path_));
        return {};
    }

    Status set_length(std::uint64_t length) override {
        if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0)
            return fail(path_error(errno, path_));
        return {};
    }

    Status flush() override {
        if (::fsync(fd_.get()) != 0)
            return fail(path_error(errno, path_));
        return {};
    }

    void start_writeback() override {
        // Only a hint: a failure leaves the writing to the volume sync, which reports it.
        static_cast<void>(::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
    }

    void release_cache() override {
        static_cast<void>(::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED));
    }

    Status close() override {
        if (!fd_.valid())
            return {};
        if (::close(fd_.release()) != 0)
            return fail(path_error(errno, path_));
        return {};
    }

  private:
    UniqueFd fd_;
    Path path_;
};

Status sync_path(const Path& path, bool whole_volume) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (whole_volume ? 0 : O_DIRECTORY)));
    if (!fd.valid())
        return fail(path_error(errno, path));
    int rc = whole_volume ? ::syncfs(fd.get()) : ::fsync(fd.get());
    if (rc != 0)
        return fail(path_error(errno, path));
    return {};
}

class PosixFileSystem final : public FileSystem {
  public:
    Result<FileAttributes> attributes(const Path& path) override {
        return read_attributes(path, false);
    }

    Result<FileAttributes> attributes_following(const Path& path) override {
        return read_attributes(path, true);
    }

    Result<std::unique_ptr<Folder>> open_folder(const Path& path) override {
        UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            return fail(path_error(errno, path));
        return std::make_unique<PosixFolder>(std::move(fd));
    }

    Result<std::string> read_link(const Path& path) override {
        std::string target(256, '\0');
        for (;;) {
            ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0)
                return fail(path_error(errno, path));
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }

    Status create_directories(const Path& path) override {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec)
            return fail(Error{path.string() + ": " + ec.message(), ec});
        return {};
    }

    Result<std::unique_ptr<File>> open(const Path& path, OpenMode mode) override {
        int flags = 0;
        switch (mode) {
            case OpenMode::read:
                flags |= O_RDONLY;
                break;
            case OpenMode::create_truncate:
                flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
                break;
            case OpenMode::read_write:
                flags |= O_RDWR | O_CREAT;
                break;
            case OpenMode::create_private:
                flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
                break;
            case OpenMode::append:
                // Each write lands at the end, also when another process appends meanwhile.
                flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
                break;
        }
        if (mode == OpenMode::create_truncate) {
            if (auto cleared = clear_for_new_file(path); !cleared)
                return fail(cleared.error());
        }
        auto fd = open_unblocked(path, flags, mode == OpenMode::create_private ? 0600 : 0644);
        if (!fd)
            return fail(fd.error());
        if (mode == OpenMode::read) {
            // Reading a folder "succeeds" on open; report it as the read error it is.
            struct stat st {};
            if (::fstat(fd->get(), &st) == 0 && S_ISDIR(st.st_mode))
                return fail(path_error(EISDIR, path));
        }
        return std::make_unique<PosixFile>(std::move(*fd), path);
    }

    Status rename(const Path& from, const Path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return fail(path_error(errno, from));
        return {};
    }

    // Written out rather than left to std::filesystem, which reports a volume that fills up
    // part-way as an input/output error, and every error against the source.
    Status copy_file(const Path& from, const Path& to) override {
        auto in = open_unblocked(from, O_RDONLY, 0);
        if (!in)
            return fail(in.error());
        struct stat st {};
        if (::fstat(in->get(), &st) != 0)
            return fail(path_error(errno, from));
        if (!S_ISREG(st.st_mode))
            return fail(path_error(S_ISDIR(st.st_mode) ? EISDIR : EOPNOTSUPP, from));
        if (auto cleared = clear_for_new_file(to); !cleared)
            return fail(cleared.error());
        struct stat target {};
        if (::stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev &&
            target.st_ino == st.st_ino)
            return fail(path_error(EEXIST, to));  // truncating it would empty the source
        auto out = open_unblocked(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (!out)
            return fail(out.error());
        // Only a file takes a copy: a device or pipe would keep neither content nor mode.
        if (::fstat(out->get(), &target) != 0)
            return fail(path_error(errno, to));
        if (!S_ISREG(target.st_mode))
            return fail(path_error(EOPNOTSUPP, to));
        // The copy takes the source's permission bits, new or replaced, as std::filesystem did.
        if (::fchmod(out->get(), st.st_mode & 07777) != 0)
            return fail(path_error(errno, to));
        if (auto s = copy_content(in->get(), from, out->get(), to); !s)
            return s;
        if (::close(out->release()) != 0)
            return fail(path_error(errno, to));
        return {};
    }

    Status remove(const Path& path) override {
        if (::unlink(path.c_str()) == 0)
            return {};
        int err = errno;
        if (err == EISDIR || err == EPERM) {
            if (::rmdir(path.c_str()) == 0)
                return {};
            err = errno;
        }
        return fail(path_error(err, path));
    }

    Status remove_tree(const Path& path) override {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec)
            return fail(Error{path.string() + ": " + ec.message(), ec});
        return {};
    }

    Result<Path> canonical(const Path& path) override {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return fail(path_error(errno, path));
        Path result(resolved);
        std::free(resolved);
        return result;
    }

    Result<std::uint64_t> free_space(const Path& path) override {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) != 0)
            return fail(path_error(errno, path));
        return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    }

    Status set_permissions(const Path& path, std::uint32_t mode) override {
        if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
            return fail(path_error(errno, path));
        return {};
    }

    Status sync_directory(const Path& path) override { return sync_path(path, false); }

    Status sync_file_system(const Path& path) override { return sync_path(path, true); }
};

}  // namespace

FileSystem& default_file_system() {
    static PosixFileSystem instance;
    return instance;
}

}  // namespace brenmoor::platform
