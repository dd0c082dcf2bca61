#include "updater/manifest_fetch.hpp"

#include <string>

#include "updater/manifest_signature.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/bounded_body.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {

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
    HttpRequest request{*url, {"Cache-Control: no-cache"}, client.settings().manifest_timeout};
    request.stop = stop;
    request.first_byte_timeout = tries.first_byte;
    BoundedBody body(kManifestSizeLimit, kManifestTooLargeMessage);
    auto attempt = [&]() -> Status {
        body.bytes.clear();
        return client.get(request, body);
    };
    if (auto fetched = with_retries(tries.retry, stop, *url, attempt); !fetched)
        return fail(fetched.error());
    // The reader is not exposed to a byte that the trusted keys have not vouched for.
    std::optional<trust::KeyId> signed_by;
    if (!trusted.empty()) {
        auto signature = check_manifest_signature(client, *url, body.bytes, trusted, stop, tries);
        if (!signature)
            return fail(signature.error());
        signed_by = *signature;
    }
    auto manifest = metadata::parse_manifest(body.bytes);
    if (!manifest)
        return fail(manifest.error());
    if (auto valid = metadata::validate_manifest(*manifest, platform_key); !valid) {
        return fail(valid.error());
    }
    return ServedManifest{std::move(*manifest), std::move(body.bytes), signed_by};
}

}  // namespace brenmoor::updater
