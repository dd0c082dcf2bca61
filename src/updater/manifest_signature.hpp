#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trust/public_key.hpp"
#include "updater/net/http_client.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kInvalidSignatureMessage = "Firma del manifiesto inválida";
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::uint64_t kSignatureSizeLimit = 4096;

// Fetches "manifest.json.sig" beside the manifest (an uncached request under the manifest's
// time limit, at most 4096 bytes, tried as the manifest is; a stop request ends the request or
// a wait between attempts), checks the manifest's exact bytes against it with the trusted keys, and
// returns the id of the key that signed. Every way this can fail is the one refusal: a server that
// answers anything but a good signature is as untrusted as one that signs badly; `tries.note` hears
// the particulars.
struct ManifestTries;
Result<trust::KeyId> check_manifest_signature(HttpClient& client, const std::string& manifest_url,
                                              std::string_view manifest_bytes,
                                              const trust::TrustedKeys& trusted,
                                              std::stop_token stop, const ManifestTries& tries);

}  // namespace brenmoor::updater
