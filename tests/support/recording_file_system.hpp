#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace brenmoor::testing {

// Forwards to a real file system and notes every call that changes the disk or makes it
// durable, as "call path [path]" with paths relative to a root folder.
class RecordingFileSystem final : public platform::FileSystem {
  public:
    RecordingFileSystem(platform::FileSystem& inner, platform::Path root)
        : inner_(inner), root_(std::move(root)) {}

    std::vector<std::string> calls() const;
    void note(std::string call, const platform::Path& path);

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

  private:
    std::string relative(const platform::Path& path) const;

    platform::FileSystem& inner_;
    platform::Path root_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace brenmoor::testing
