#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::testing {

// Every call a wrapper can watch: the file system's own and those of the files it opens.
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

inline constexpr std::string_view op_name(FsOp op) {
    constexpr std::string_view kNames[] = {"attributes",     "attributes_following",
                                           "read_link",      "create_directories",
                                           "open",           "read",
                                           "write",          "seek",
                                           "set_length",     "flush",
                                           "close",          "rename",
                                           "copy_file",      "remove",
                                           "remove_tree",    "canonical",
                                           "free_space",     "set_permissions",
                                           "sync_directory", "sync_file_system"};
    static_assert(std::size(kNames) == static_cast<std::size_t>(FsOp::count_));
    return kNames[static_cast<std::size_t>(op)];
}

// One call as a wrapper sees it before it is made. A file's calls name the path it was
// opened under; rename and copy_file name their destination too.
struct FsCall {
    FsOp op;
    const platform::Path& path;
    const platform::Path* to = nullptr;
    platform::OpenMode mode = platform::OpenMode::read;  // open
    std::uint32_t permissions = 0;                       // set_permissions

    bool names(const platform::Path& p) const { return path == p || (to && *to == p); }
};

class ForwardingFileSystem;

// Passes every call to the file opened by the inner file system, after the owner's before().
class ForwardingFile : public platform::File {
  public:
    ForwardingFile(std::unique_ptr<platform::File> inner, ForwardingFileSystem& owner,
                   platform::Path path)
        : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

    Result<std::size_t> read(std::span<char> buffer) override;
    Status write(std::span<const char> data) override;
    Status seek(std::uint64_t offset) override;
    Status set_length(std::uint64_t length) override;
    Status flush() override;
    Status close() override;
    // Only a hint: it makes nothing durable, so it passes straight through unseen.
    void start_writeback() override { inner_->start_writeback(); }
    void release_cache() override { inner_->release_cache(); }

  protected:
    const platform::Path& path() const { return path_; }
    platform::File& inner() { return *inner_; }

  private:
    std::unique_ptr<platform::File> inner_;
    ForwardingFileSystem& owner_;
    platform::Path path_;
};

// Passes every call to another file system. A wrapper overrides before() to watch or refuse
// calls, wrap() to watch what files do beyond that, or a call itself to change it.
class ForwardingFileSystem : public platform::FileSystem {
  public:
    explicit ForwardingFileSystem(platform::FileSystem& inner) : inner_(inner) {}

    // Called before each call; an error returned is that call's result, and the call does
    // not reach the inner file system.
    virtual std::optional<Error> before(const FsCall&) { return std::nullopt; }

    Result<platform::FileAttributes> attributes(const platform::Path& p) override {
        if (auto e = before({FsOp::attributes, p}))
            return fail(*e);
        return inner_.attributes(p);
    }
    Result<platform::FileAttributes> attributes_following(const platform::Path& p) override {
        if (auto e = before({FsOp::attributes_following, p}))
            return fail(*e);
        return inner_.attributes_following(p);
    }
    Result<std::string> read_link(const platform::Path& p) override {
        if (auto e = before({FsOp::read_link, p}))
            return fail(*e);
        return inner_.read_link(p);
    }
    Status create_directories(const platform::Path& p) override {
        if (auto e = before({FsOp::create_directories, p}))
            return fail(*e);
        return inner_.create_directories(p);
    }
    Result<std::unique_ptr<platform::File>> open(const platform::Path& p,
                                                 platform::OpenMode mode) override {
        if (auto e = before({FsOp::open, p, nullptr, mode}))
            return fail(*e);
        auto file = inner_.open(p, mode);
        if (!file)
            return fail(file.error());
        return wrap(std::move(*file), p, mode);
    }
    Status rename(const platform::Path& from, const platform::Path& to) override {
        if (auto e = before({FsOp::rename, from, &to}))
            return fail(*e);
        return inner_.rename(from, to);
    }
    Status copy_file(const platform::Path& from, const platform::Path& to) override {
        if (auto e = before({FsOp::copy_file, from, &to}))
            return fail(*e);
        return inner_.copy_file(from, to);
    }
    Status remove(const platform::Path& p) override {
        if (auto e = before({FsOp::remove, p}))
            return fail(*e);
        return inner_.remove(p);
    }
    Status remove_tree(const platform::Path& p) override {
        if (auto e = before({FsOp::remove_tree, p}))
            return fail(*e);
        return inner_.remove_tree(p);
    }
    Result<platform::Path> canonical(const platform::Path& p) override {
        if (auto e = before({FsOp::canonical, p}))
            return fail(*e);
        return inner_.canonical(p);
    }
    Result<std::uint64_t> free_space(const platform::Path& p) override {
        if (auto e = before({FsOp::free_space, p}))
            return fail(*e);
        return inner_.free_space(p);
    }
    Status set_permissions(const platform::Path& p, std::uint32_t mode) override {
        if (auto e = before({FsOp::set_permissions, p, nullptr, platform::OpenMode::read, mode}))
            return fail(*e);
        return inner_.set_permissions(p, mode);
    }
    Status sync_directory(const platform::Path& p) override {
        if (auto e = before({FsOp::sync_directory, p}))
            return fail(*e);
        return inner_.sync_directory(p);
    }
    Status sync_file_system(const platform::Path& p) override {
        if (auto e = before({FsOp::sync_file_system, p}))
            return fail(*e);
        return inner_.sync_file_system(p);
    }

  protected:
    // The file that open() hands out for a file the inner file system opened.
    virtual std::unique_ptr<platform::File> wrap(std::unique_ptr<platform::File> file,
                                                 const platform::Path& path, platform::OpenMode) {
        return std::make_unique<ForwardingFile>(std::move(file), *this, path);
    }

    platform::FileSystem& inner_;
};

inline Result<std::size_t> ForwardingFile::read(std::span<char> buffer) {
    if (auto e = owner_.before({FsOp::read, path_}))
        return fail(*e);
    return inner_->read(buffer);
}
inline Status ForwardingFile::write(std::span<const char> data) {
    if (auto e = owner_.before({FsOp::write, path_}))
        return fail(*e);
    return inner_->write(data);
}
inline Status ForwardingFile::seek(std::uint64_t offset) {
    if (auto e = owner_.before({FsOp::seek, path_}))
        return fail(*e);
    return inner_->seek(offset);
}
inline Status ForwardingFile::set_length(std::uint64_t length) {
    if (auto e = owner_.before({FsOp::set_length, path_}))
        return fail(*e);
    return inner_->set_length(length);
}
inline Status ForwardingFile::flush() {
    if (auto e = owner_.before({FsOp::flush, path_}))
        return fail(*e);
    return inner_->flush();
}
inline Status ForwardingFile::close() {
    if (auto e = owner_.before({FsOp::close, path_}))
        return fail(*e);
    return inner_->close();
}

// Reports a fixed number of free bytes for every volume.
class FixedSpaceFileSystem final : public ForwardingFileSystem {
  public:
    FixedSpaceFileSystem(platform::FileSystem& inner, std::uint64_t free)
        : ForwardingFileSystem(inner), free_(free) {}
    Result<std::uint64_t> free_space(const platform::Path&) override { return free_; }

  private:
    std::uint64_t free_;
};

}  // namespace brenmoor::testing
