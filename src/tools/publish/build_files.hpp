#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace brenmoor::publish {

// One regular file of a client build folder.
struct BuildFile {
    std::string path;        // relative to the build folder, "/" between components
    platform::Path local;    // the build folder joined with path
    std::uint32_t mode = 0;  // permission bits
    std::uint64_t size = 0;  // when it was listed
};

// Every regular file below the build folder, sorted by the bytes of their paths. Folders are
// walked, not listed: a folder without files does not appear. A symbolic link or any other
// kind of file is refused, and so is a path that breaks the client path rules (with their
// message), because no client could install it.
Result<std::vector<BuildFile>> list_build_files(platform::FileSystem& fs,
                                                const platform::Path& build_dir);

}  // namespace brenmoor::publish
