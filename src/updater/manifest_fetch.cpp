#include "updater/manifest_fetch.hpp"

#include <string>

#include "updater/manifest_signature.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/bounded_body.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {
namespace {

Status fetch_bytes(HttpClient& client, const std::string& url, BoundedBody& body,
                   std::stop_token stop) {
    HttpRequest request{url, {"Cache-Control: no-cache"}, client.settings().manifest_timeout};
    request.stop = stop;
    auto attempt = [&]() -> Status {
        body.bytes.clear();
        return client.get(request, body);
    };
    return with_retries(client.settings().retry, stop, attempt);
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

Result<ServedManifest> fetch_manifest(HttpClient& client, std::string_view base_url,
                                      std::string_view platform_key,
                                      const trust::TrustedKeys& trusted, std::stop_token stop) {
    auto url = manifest_url(base_url, platform_key);
    if (!url)
        return fail(url.error());
    BoundedBody body(kManifestSizeLimit, kManifestTooLargeMessage);
    // A publish renames the manifest and its signature one after the other, so a request in
    // between meets a mismatched pair: the pair is fetched once more before it is refused.
    for (int pair = 0;; ++pair) {
        if (auto fetched = fetch_bytes(client, *url, body, stop); !fetched)
            return fail(fetched.error());
        if (trusted.empty())
            break;
        // The reader is not exposed to a byte that the trusted keys have not vouched for.
        auto signature = check_manifest_signature(client, *url, body.bytes, trusted, stop);
        if (signature)
            break;
        if (pair == 1 || stop.stop_requested())
            return fail(signature.error());
    }
    return parse_served_manifest(std::move(body.bytes), platform_key);
}

}  // namespace brenmoor::updater
