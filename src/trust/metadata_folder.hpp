#pragma once

// The folder of trusted metadata: one file per role under its quoted name ("root.json",
// "..%2Fx.json"), holding the exact bytes that were verified. Files are replaced atomically and
// durably, and never read through a link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::trust {

class MetadataFolder {
  public:
    MetadataFolder(platform::FileSystem& fs, platform::Path folder)
        : fs_(fs), folder_(std::move(folder)) {}

    const platform::Path& path() const { return folder_; }
    platform::Path file_of(std::string_view role) const;

    // The role's bytes, or none when there is no file; a link, a folder or a file longer than
    // `limit` fails.
    Result<std::optional<std::string>> read(std::string_view role, std::uint64_t limit) const;
    // Writes a temporary file, makes it durable, renames it over the role's file and syncs the
    // folder, which is created when missing.
    Status write(std::string_view role, std::string_view bytes);
    // A missing file is fine.
    Status remove(std::string_view role);

  private:
    platform::FileSystem& fs_;
    platform::Path folder_;
};

// Writes `bytes` to `path` through a temporary file beside it, as MetadataFolder does.
Status replace_file_atomically(platform::FileSystem& fs, const platform::Path& path,
                               std::string_view bytes);

// The file's bytes, or none when it is missing; a link, a folder or a file longer than
// `limit` fails.
Result<std::optional<std::string>> read_regular_file(platform::FileSystem& fs,
                                                     const platform::Path& path,
                                                     std::uint64_t limit);

}  // namespace brenmoor::trust
