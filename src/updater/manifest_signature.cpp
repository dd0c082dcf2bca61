#include "updater/manifest_signature.hpp"

#include "metadata/signature_check.hpp"
#include "metadata/signature_file.hpp"
#include "updater/bounded_body.hpp"

namespace brenmoor::updater {

Status check_manifest_signature(HttpClient& client, const std::string& manifest_url,
                                std::string_view manifest_bytes,
                                const metadata::TrustedKeys& trusted) {
    auto refused = [] { return fail(std::string(kInvalidSignatureMessage)); };
    HttpRequest request{manifest_url + std::string(kSignatureSuffix),
                        {"Cache-Control: no-cache"},
                        client.settings().manifest_timeout};
    BoundedBody body(kSignatureSizeLimit, kInvalidSignatureMessage);
    if (!client.get(request, body))
        return refused();
    auto file = metadata::parse_signature_file(body.bytes);
    if (!file || !metadata::verify_signature(manifest_bytes, *file, trusted))
        return refused();
    return {};
}

}  // namespace brenmoor::updater
