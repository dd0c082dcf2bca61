#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/forwarding_file_system.hpp"

namespace brenmoor::testing {

// Forwards to a real file system and notes every call that changes the disk or makes it
// durable, as "call path [path]" with paths relative to a root folder.
class RecordingFileSystem final : public ForwardingFileSystem {
  public:
    RecordingFileSystem(platform::FileSystem& inner, platform::Path root)
        : ForwardingFileSystem(inner), root_(std::move(root)) {}

    std::vector<std::string> calls() const;

    std::optional<Error> before(const FsCall& call) override;

  private:
    std::string relative(const platform::Path& path) const;

    platform::Path root_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace brenmoor::testing
