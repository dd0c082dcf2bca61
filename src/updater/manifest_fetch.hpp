#pragma once

#include <cstdint>
#include <string_view>

#include "metadata/manifest.hpp"
#include "updater/http_client.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kManifestTooLargeMessage = "Manifiesto demasiado grande";
inline constexpr std::uint64_t kManifestSizeLimit = 33554432;

// Fetches the platform's manifest with one uncached request under the client's manifest time
// limit, reads at most the size limit plus one byte of it, then parses and validates it.
Result<metadata::Manifest> fetch_manifest(HttpClient& client, std::string_view base_url,
                                          std::string_view platform_key);

}  // namespace brenmoor::updater
