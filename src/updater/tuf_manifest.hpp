#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/net/http_client.hpp"

namespace brenmoor::updater {

// Before what the trust floor refused.
inline constexpr std::string_view kInvalidTrustMetadataMessage =
    "Metadatos de confianza inválidos: ";

// The bytes of the platform's manifest as a TUF target, before anything parses them: the
// trusted metadata in the client folder's ".brenmoor-tuf" is refreshed from the repository
// below `base_url` (each request uncached, under the manifest's time limit, tried and given
// time for its first byte as `tries` says), the target is looked up and downloaded with its length
// and hashes checked. `root` seeds the folder when it holds no root that verifies, or an older one
// than `root`. What the repository's metadata fails is refused with kInvalidTrustMetadataMessage
// and the reason; a failure of the transport or the file system is returned as it is, so that a
// server out of reach still reads as such. Nothing but the trusted metadata is written.
Result<std::string> fetch_tuf_manifest(platform::FileSystem& fs, HttpClient& client,
                                       const platform::Path& client_dir, std::string_view base_url,
                                       std::string_view platform_key, std::string_view root,
                                       std::stop_token stop, const ManifestTries& tries);

}  // namespace brenmoor::updater
