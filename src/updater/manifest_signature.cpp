#include "updater/manifest_signature.hpp"

#include <string>

#include "trust/signature_check.hpp"
#include "trust/signature_file.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/net/bounded_body.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {
namespace {

std::string trusted_ids(const trust::TrustedKeys& trusted) {
    std::string ids;
    for (const auto& key : trusted)
        ids += (ids.empty() ? "" : ", ") + trust::key_id_text(key.id);
    return ids;
}

}  // namespace

Result<trust::KeyId> check_manifest_signature(HttpClient& client, const std::string& manifest_url,
                                              std::string_view manifest_bytes,
                                              const trust::TrustedKeys& trusted,
                                              std::stop_token stop, const ManifestTries& tries) {
    // Support needs the particulars that the one refusal hides from the player.
    auto refused = [&](std::string_view why) {
        if (tries.note)
            tries.note("signature refused: " + std::string(why) + "; trusted keys " +
                       trusted_ids(trusted));
        return fail(std::string(kInvalidSignatureMessage));
    };
    HttpRequest request{manifest_url + std::string(kSignatureSuffix),
                        {"Cache-Control: no-cache"},
                        client.settings().manifest_timeout};
    request.stop = stop;
    request.first_byte_timeout = tries.first_byte;
    BoundedBody body(kSignatureSizeLimit, kInvalidSignatureMessage);
    auto attempt = [&]() -> Status {
        body.bytes.clear();
        return client.get(request, body);
    };
    // A cancel during the request or a wait between attempts is the user's, not the server's
    // doing.
    if (auto fetched = with_retries(tries.retry, stop, request.url, attempt); !fetched) {
        if (stop.stop_requested())
            return fail(fetched.error());
        return refused(fetched.error().message);
    }
    auto file = trust::parse_signature_file(body.bytes);
    if (!file)
        return refused("unreadable signature file: " + file.error().message);
    if (auto verified = trust::verify_signature(manifest_bytes, *file, trusted); !verified)
        return refused("signed by key " + trust::key_id_text(file->key_id) + ": " +
                       verified.error().message);
    return file->key_id;
}

}  // namespace brenmoor::updater
