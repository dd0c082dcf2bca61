#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/file_system.hpp"

namespace brenmoor::publish {

struct PackageMember {
    std::string name;        // the entry name: the client path of the file
    platform::Path source;   // where its content is read from
    std::uint32_t mode = 0;  // permission bits, stored as a Unix mode
};

// Told the fraction of the archive written so far, from 0 to 1.
using PackingProgress = std::function<void(double fraction)>;

// Writes a ZIP archive with one deflate file entry per member, in the given order, and no
// folder entries (a client installs file entries only).
Status write_package(const platform::Path& archive, std::span<const PackageMember> members,
                     const PackingProgress& progress = {});

}  // namespace brenmoor::publish
