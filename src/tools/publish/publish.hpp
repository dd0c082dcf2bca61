#pragma once

#include <cstddef>
#include <string>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::publish {

struct PublishRequest {
    std::string version;
    std::string platform;  // manifest platform key
    bool package = false;  // also write the full ZIP package for first installs
    platform::Path build_dir;
    platform::Path server_dir;
    unsigned threads = 1;  // for hashing and copying
};

struct PublishResult {
    metadata::Manifest manifest;
    std::size_t objects_written = 0;  // objects that were not on the server yet
};

// Turns a client build folder into the static server tree a launcher reads:
// objects/<sha256> for each distinct content, packages/<sha256>.zip when asked, and last
// v1/<platform>/manifest.json, which is what makes the new build visible. A build whose
// manifest would not pass validation is refused before anything is written.
Result<PublishResult> publish_build(platform::FileSystem& fs, const PublishRequest& request);

}  // namespace brenmoor::publish
