#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::platform {

using Path = std::filesystem::path;

// Every stream of the program moves through one buffer of this size.
inline constexpr std::size_t kChunkSize = 131072;

enum class FileKind { regular, directory, symlink, other };

// A point in time as the file system stores it; seconds may be negative (before 1970).
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// Which file a path reaches: two paths with equal identities name one file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Attributes of a path as read without following a link (unless asked to follow).
struct FileAttributes {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    FileTime modified;
    std::optional<FileTime> created;       // absent when the file system keeps no birth time
    std::optional<FileTime> changed;       // of the attributes or content; absent where unknown
    std::uint32_t mode = 0;                // permission bits (07777)
    std::optional<FileIdentity> identity;  // absent when the system does not report one
    std::uint64_t links = 1;               // names the file has (hard links)

    bool is_regular() const { return kind == FileKind::regular; }
    bool is_directory() const { return kind == FileKind::directory; }
    // On POSIX a symbolic link is the one kind of link: a reparse point and a name surrogate.
    bool is_link() const { return kind == FileKind::symlink; }
};

enum class OpenMode {
    read,
    create_truncate,  // write a new empty file; a link or shared file there is replaced
    read_write,       // read and write; create when missing, never truncate
    create_private,   // write a new file only its owner may read; fails when the path exists
    append,           // write at the end only; create when missing, never through a link
};

// An open file. Closing happens on destruction too; close() reports what the system says.
class File {
  public:
    virtual ~File() = default;
    // Reads up to buffer.size() bytes; 0 at the end of the file.
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
    // Writes every byte of data at the current position.
    virtual Status write(std::span<const char> data) = 0;
    virtual Status seek(std::uint64_t offset) = 0;
    virtual Status set_length(std::uint64_t length) = 0;
    // Makes the written content durable (fsync).
    virtual Status flush() = 0;
    virtual Status close() = 0;
    // A hint to start writing what was written so far to disk without waiting for it, so that
    // a later sync of the volume has less left to do. It makes nothing durable and cannot
    // fail; where there is no such hint it does nothing.
    virtual void start_writeback() {}
    // A hint that the file's cached content will not be read again soon: the system may drop
    // it, written pages first. It changes nothing on disk and cannot fail.
    virtual void release_cache() {}
};

// A folder held open, so that looking at the names inside it does not walk the folder's own
// path again each time.
class Folder {
  public:
    virtual ~Folder() = default;
    // Attributes of `path`, which names an entry directly inside this folder (the folder's
    // path, a separator and a name), as attributes() reads them.
    virtual Result<FileAttributes> attributes(const Path& path) = 0;
};

// Every OS call the update code makes goes through this interface, so tests can make any
// single call fail.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual Result<FileAttributes> attributes(const Path& path) = 0;  // does not follow links
    virtual Result<FileAttributes> attributes_following(const Path& path) = 0;
    virtual Result<std::string> read_link(const Path& path) = 0;
    virtual Status create_directories(const Path& path) = 0;
    virtual Result<std::unique_ptr<File>> open(const Path& path, OpenMode mode) = 0;
    // Renames, replacing an existing destination (same volume).
    virtual Status rename(const Path& from, const Path& to) = 0;
    // Copies the content, replacing an existing destination.
    virtual Status copy_file(const Path& from, const Path& to) = 0;
    // Removes a file or a link (not what it points to); a missing path is a not-found error.
    virtual Status remove(const Path& path) = 0;
    // Removes a folder with all its content; a missing path is success.
    virtual Status remove_tree(const Path& path) = 0;
    virtual Result<Path> canonical(const Path& path) = 0;
    // Free bytes of the volume that holds the path.
    virtual Result<std::uint64_t> free_space(const Path& path) = 0;
    virtual Status set_permissions(const Path& path, std::uint32_t mode) = 0;
    // Makes renames and creations inside a folder durable.
    virtual Status sync_directory(const Path& path) = 0;
    // Makes everything written on the volume that holds the path durable.
    virtual Status sync_file_system(const Path& path) = 0;
    // A view of the folder at `path` for many look-ups. Unless a file system has a cheaper
    // way, each look-up is attributes() of the joined path, so wrappers see every call.
    virtual Result<std::unique_ptr<Folder>> open_folder(const Path& path);
    // The names of the entries directly inside a folder, in no defined order. Unless a file
    // system overrides it, the folder is listed on the machine's own disk.
    virtual Result<std::vector<Path>> list_folder(const Path& path);
};

// The file system of the machine this program runs on.
FileSystem& default_file_system();

// Reads a whole file into memory; `expected_size` only sizes the buffer up front.
Result<std::string> read_whole_file(FileSystem& fs, const Path& path,
                                    std::uint64_t expected_size = 0);

// The same, failing with `too_large` as soon as more than `limit` bytes have been read (the
// file may have grown since its size was known).
Result<std::string> read_whole_file(FileSystem& fs, const Path& path, std::uint64_t expected_size,
                                    std::uint64_t limit, const Error& too_large);

// The error of a file that holds more than its reader takes, named by its path.
Error file_too_large(const Path& path);

// Creates (or replaces) the file, writes all bytes, flushes them to disk and closes it.
Status write_file_durably(FileSystem& fs, const Path& path, std::string_view bytes);

// Removes a file; one that is already gone is fine.
Status remove_if_present(FileSystem& fs, const Path& path);

}  // namespace brenmoor::platform
