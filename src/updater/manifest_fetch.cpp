#include "updater/manifest_fetch.hpp"

#include <string>

#include "updater/manifest_signature.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/bounded_body.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {
namespace {

Status fetch_bytes(HttpClient& client, const std::string& url, BoundedBody& body,
                   std::stop_token stop, const ManifestTries& tries) {
    HttpRequest request{url, {"Cache-Control: no-cache"}, client.settings().manifest_timeout};
    request.stop = stop;
    request.first_byte_timeout = tries.first_byte;
    auto attempt = [&]() -> Status {
        body.bytes.clear();
        return client.get(request, body);
    };
    return with_retries(tries.retry, stop, url, attempt);
}

}  // namespace

Result<ServedManifest> parse_served_manifest(std::string bytes, std::string_view platform_key) {
    auto manifest = metadata::parse_manifest(bytes);
    if (!manifest)
        return fail(manifest.error());
    if (auto valid = metadata::validate_manifest(*manifest, platform_key); !valid)
        return fail(valid.error());
    return ServedManifest{std::move(*manifest), std::move(bytes)};
}

ManifestTries client_tries(const HttpClient& client) {
    return ManifestTries{client.settings().retry};
}

Result<ServedManifest> fetch_manifest(HttpClient& client, std::string_view base_url,
                                      std::string_view platform_key,
                                      const trust::TrustedKeys& trusted, std::stop_token stop) {
    return fetch_manifest(client, base_url, platform_key, trusted, stop, client_tries(client));
}

Result<ServedManifest> fetch_manifest(HttpClient& client, std::string_view base_url,
                                      std::string_view platform_key,
                                      const trust::TrustedKeys& trusted, std::stop_token stop,
                                      const ManifestTries& tries) {
    auto url = manifest_url(base_url, platform_key);
    if (!url)
        return fail(url.error());
    BoundedBody body(kManifestSizeLimit, kManifestTooLargeMessage);
    std::optional<trust::KeyId> signed_by;
    // A publish renames the manifest and its signature one after the other, so a request in
    // between meets a mismatched pair: the pair is fetched once more before it is refused.
    for (int pair = 0;; ++pair) {
        if (auto fetched = fetch_bytes(client, *url, body, stop, tries); !fetched)
            return fail(fetched.error());
        if (trusted.empty())
            break;
        // The reader is not exposed to a byte that the trusted keys have not vouched for; the
        // first of two refusals is not worth a note.
        ManifestTries quiet = tries;
        if (pair == 0)
            quiet.note = {};
        auto signature = check_manifest_signature(client, *url, body.bytes, trusted, stop, quiet);
        if (signature) {
            signed_by = *signature;
            break;
        }
        if (pair == 1 || stop.stop_requested())
            return fail(signature.error());
    }
    auto served = parse_served_manifest(std::move(body.bytes), platform_key);
    if (served)
        served->signed_by = signed_by;
    return served;
}

}  // namespace brenmoor::updater
