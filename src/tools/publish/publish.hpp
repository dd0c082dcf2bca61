#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "tools/publish/secret_key.hpp"

namespace brenmoor::publish {

struct PublishRequest {
    std::string version;
    std::string platform;  // manifest platform key
    bool package = false;  // also write the full ZIP package for first installs
    platform::Path build_dir;
    platform::Path server_dir;
    unsigned threads = 1;  // for hashing and copying
    // Written as manifest.json.sig beside the manifest, which it signs.
    std::optional<SecretKey> signing_key;
    std::optional<std::uint64_t> sequence;  // default: one more than the published manifest's
    std::optional<std::uint64_t> expires_in_days;
    std::uint64_t now = 0;  // seconds since 1970, for `expires` and the signature's comment
    // Base URLs that clients fetch objects and packages from before this server, in order.
    std::vector<std::string> mirrors{};
};

struct PublishResult {
    metadata::Manifest manifest;
    std::size_t objects_written = 0;  // objects that were not on the server yet
};

// Turns a client build folder into the static server tree a launcher reads:
// objects/<sha256> for each distinct content, packages/<sha256>.zip when asked, and last
// v1/<platform>/manifest.json, which is what makes the new build visible; with a signing key
// its signature is renamed into place just before it. A build whose manifest would not pass
// validation is refused before anything is written.
Result<PublishResult> publish_build(platform::FileSystem& fs, const PublishRequest& request);

}  // namespace brenmoor::publish
