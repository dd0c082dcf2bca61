#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "trust/public_key.hpp"
#include "updater/net/http_client.hpp"
#include "updater/net/retry_policy.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kManifestTooLargeMessage = "Manifiesto demasiado grande";
inline constexpr std::uint64_t kManifestSizeLimit = 33554432;

// A validated manifest and the exact bytes it was read from.
struct ServedManifest {
    metadata::Manifest manifest;
    std::string bytes;
    std::optional<trust::KeyId> signed_by{};
};

// How hard the manifest and its signature are tried.
struct ManifestTries {
    RetrySettings retry;
    // The wait for each answer's first byte; 0 leaves it to the client's stall limit.
    std::chrono::milliseconds first_byte{0};
    // Hears, for the support log, what a refusal's one message does not say.
    std::function<void(std::string_view)> note{};
};

// The client's own settings.
ManifestTries client_tries(const HttpClient& client);

// Fetches the platform's manifest with an uncached request under the client's manifest time
// limit, tried again after transient failures as `tries` says (a stop
// request ends the request or a wait between attempts), reads at most the size limit plus one byte
// of it, then parses and validates it. With trusted keys its signature is fetched (with the same
// retries) and checked before the bytes are parsed; a signature that does not match has the
// manifest and the signature fetched once more before the pair is refused.
Result<ServedManifest> fetch_manifest(HttpClient& client, std::string_view base_url,
                                      std::string_view platform_key,
                                      const trust::TrustedKeys& trusted, std::stop_token stop,
                                      const ManifestTries& tries);
Result<ServedManifest> fetch_manifest(HttpClient& client, std::string_view base_url,
                                      std::string_view platform_key,
                                      const trust::TrustedKeys& trusted, std::stop_token stop);

// Parses and validates manifest bytes that have been fetched and, where the launcher trusts
// keys or a TUF root, verified.
Result<ServedManifest> parse_served_manifest(std::string bytes, std::string_view platform_key);

}  // namespace brenmoor::updater
