#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/forwarding_file_system.hpp"

namespace brenmoor::testing {

// What a power cut does to what was not made durable.
struct Damage {
    // Unsynced file content: cut back to the length last made durable, or kept at its
    // length with every byte not made durable read back as zero.
    enum class Content { truncated, zero_filled } content = Content::truncated;
    // Which of the unsynced changes of names (creations, renames, removals) reached the disk,
    // by their position among those changes and how many there were. Any subset is a state
    // the disk may come back in; each change is whole or absent.
    std::function<bool(std::size_t index, std::size_t count)> kept = [](std::size_t, std::size_t) {
        return false;
    };
    std::string name;
};

// The damage variants a campaign tries at each cut: all unsynced name changes lost, all
// kept, the older or the newer half kept, and every other one, each with truncated and with
// zero-filled content.
std::vector<Damage> damage_variants();

// Forwards to a real file system and models, for everything below a root folder, what a
// power cut would leave: the content of each file as last flushed, the names of each folder
// as last synced, and the changes of names since. From cut_at(N) on, the N-th call that
// changes or syncs the disk and every call after it fail as if the power had gone; then
// restore() rewrites the root folder to a state the disk could come back in. Everything
// found below the root when the model is made counts as durable.
//
// After restore(), attributes read through this file system give each surviving file the
// times and identity it had before the cut (its size as it survived), as a disk whose
// metadata outlived its data would, until the file is next changed.
class PowerCutFileSystem final : public ForwardingFileSystem {
  public:
    PowerCutFileSystem(platform::FileSystem& inner, platform::Path root);
    ~PowerCutFileSystem() override;

    void cut_at(int n);
    bool cut() const;
    // Calls so far that changed or synced the disk.
    int changes() const;
    void restore(const Damage& damage);

    std::optional<Error> before(const FsCall& call) override;

    Result<platform::FileAttributes> attributes(const platform::Path& p) override;
    Result<platform::FileAttributes> attributes_following(const platform::Path& p) override;
    Status create_directories(const platform::Path& p) override;
    Status rename(const platform::Path& from, const platform::Path& to) override;
    Status copy_file(const platform::Path& from, const platform::Path& to) override;
    Status remove(const platform::Path& p) override;
    Status remove_tree(const platform::Path& p) override;
    Status set_permissions(const platform::Path& p, std::uint32_t mode) override;
    Status sync_directory(const platform::Path& p) override;
    Status sync_file_system(const platform::Path& p) override;

    struct Model;  // the durable and the current state, and the changes between them

  protected:
    std::unique_ptr<platform::File> wrap(std::unique_ptr<platform::File> file,
                                         const platform::Path& path,
                                         platform::OpenMode mode) override;

  private:
    friend class PowerCutFile;
    std::optional<std::string> relative(const platform::Path& path) const;
    Status skip_sync(const FsCall& call);
    Result<platform::FileAttributes> as_before_cut(const platform::Path& p,
                                                   Result<platform::FileAttributes> real);

    platform::Path root_;
    mutable std::mutex mutex_;
    std::unique_ptr<Model> model_;
    int changes_ = 0;
    int cut_at_ = 0;
    bool cut_ = false;
    // After restore(): attributes before the cut, by relative path.
    std::map<std::string, platform::FileAttributes> kept_attributes_;
};

}  // namespace brenmoor::testing
