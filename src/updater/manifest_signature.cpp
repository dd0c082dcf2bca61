#include "updater/manifest_signature.hpp"

#include "trust/signature_check.hpp"
#include "trust/signature_file.hpp"
#include "updater/net/bounded_body.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {

Status check_manifest_signature(HttpClient& client, const std::string& manifest_url,
                                std::string_view manifest_bytes, const trust::TrustedKeys& trusted,
                                std::stop_token stop) {
    auto refused = [] { return fail(std::string(kInvalidSignatureMessage)); };
    HttpRequest request{manifest_url + std::string(kSignatureSuffix),
                        {"Cache-Control: no-cache"},
                        client.settings().manifest_timeout};
    request.stop = stop;
    BoundedBody body(kSignatureSizeLimit, kInvalidSignatureMessage);
    auto attempt = [&]() -> Status {
        body.bytes.clear();
        return client.get(request, body);
    };
    // A cancel during the request or a wait between attempts is the user's, not the server's
    // doing.
    if (auto fetched = with_retries(client.settings().retry, stop, attempt); !fetched)
        return stop.stop_requested() ? fail(fetched.error()) : refused();
    auto file = trust::parse_signature_file(body.bytes);
    if (!file || !trust::verify_signature(manifest_bytes, *file, trusted))
        return refused();
    return {};
}

}  // namespace brenmoor::updater
