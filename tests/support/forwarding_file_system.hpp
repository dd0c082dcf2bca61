#pragma once

#include "platform/file_system.hpp"

namespace brenmoor::testing {

// Passes every call to another file system; tests override the calls they need to change.
class ForwardingFileSystem : public platform::FileSystem {
  public:
    explicit ForwardingFileSystem(platform::FileSystem& inner) : inner_(inner) {}

    Result<platform::FileAttributes> attributes(const platform::Path& p) override {
        return inner_.attributes(p);
    }
    Result<platform::FileAttributes> attributes_following(const platform::Path& p) override {
        return inner_.attributes_following(p);
    }
    Result<std::string> read_link(const platform::Path& p) override { return inner_.read_link(p); }
    Status create_directories(const platform::Path& p) override {
        return inner_.create_directories(p);
    }
    Result<std::unique_ptr<platform::File>> open(const platform::Path& p,
                                                 platform::OpenMode mode) override {
        return inner_.open(p, mode);
    }
    Status rename(const platform::Path& from, const platform::Path& to) override {
        return inner_.rename(from, to);
    }
    Status copy_file(const platform::Path& from, const platform::Path& to) override {
        return inner_.copy_file(from, to);
    }
    Status remove(const platform::Path& p) override { return inner_.remove(p); }
    Status remove_tree(const platform::Path& p) override { return inner_.remove_tree(p); }
    Result<platform::Path> canonical(const platform::Path& p) override {
        return inner_.canonical(p);
    }
    Result<std::uint64_t> free_space(const platform::Path& p) override {
        return inner_.free_space(p);
    }
    Status set_permissions(const platform::Path& p, std::uint32_t mode) override {
        return inner_.set_permissions(p, mode);
    }
    Status sync_directory(const platform::Path& p) override { return inner_.sync_directory(p); }
    Status sync_file_system(const platform::Path& p) override { return inner_.sync_file_system(p); }

  protected:
    platform::FileSystem& inner_;
};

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
