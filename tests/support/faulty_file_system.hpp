#pragma once

#include <array>
#include <mutex>

#include "platform/file_system.hpp"

namespace brenmoor::testing {

// The operations a test can make fail, one counter each.
enum class FsOp {
    attributes,
    attributes_following,
    read_link,
    create_directories,
    open,
    read,
    write,
    seek,
    set_length,
    flush,
    close,
    rename,
    copy_file,
    remove,
    remove_tree,
    canonical,
    free_space,
    set_permissions,
    sync_directory,
    sync_file_system,
    count_,
};

// Wraps a real file system and fails the N-th call (1-based) of a chosen operation with a
// given error. With crash(), that call and every later call of any operation fail, as if
// the process had died there: nothing after it reaches the disk.
class FaultyFileSystem final : public platform::FileSystem {
  public:
    explicit FaultyFileSystem(platform::FileSystem& inner) : inner_(inner) {}

    void fail_nth(FsOp op, int n, Error error = Error{"injected failure"});
    void crash_at(FsOp op, int n);
    // Calls of op made so far.
    int calls(FsOp op) const;
    bool crashed() const;

    Result<platform::FileAttributes> attributes(const platform::Path& path) override;
    Result<platform::FileAttributes> attributes_following(const platform::Path& path) override;
    Result<std::string> read_link(const platform::Path& path) override;
    Status create_directories(const platform::Path& path) override;
    Result<std::unique_ptr<platform::File>> open(const platform::Path& path,
                                                 platform::OpenMode mode) override;
    Status rename(const platform::Path& from, const platform::Path& to) override;
    Status copy_file(const platform::Path& from, const platform::Path& to) override;
    Status remove(const platform::Path& path) override;
    Status remove_tree(const platform::Path& path) override;
    Result<platform::Path> canonical(const platform::Path& path) override;
    Result<std::uint64_t> free_space(const platform::Path& path) override;
    Status set_permissions(const platform::Path& path, std::uint32_t mode) override;
    Status sync_directory(const platform::Path& path) override;
    Status sync_file_system(const platform::Path& path) override;

    // Counts a call of op; returns the error to report instead of calling through, if any.
    std::optional<Error> intercept(FsOp op);

  private:
    platform::FileSystem& inner_;
    mutable std::mutex mutex_;
    std::array<int, static_cast<std::size_t>(FsOp::count_)> calls_{};
    std::optional<FsOp> target_;
    int target_call_ = 0;
    Error error_;
    bool crash_ = false;
    bool crashed_ = false;
};

}  // namespace brenmoor::testing
