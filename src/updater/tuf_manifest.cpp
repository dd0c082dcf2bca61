#include "updater/tuf_manifest.hpp"

#include "platform/clock.hpp"
#include "platform/path_text.hpp"
#include "trust/metadata_folder.hpp"
#include "trust/metadata_limits.hpp"
#include "trust/trusted_metadata.hpp"
#include "trust/tuf_client.hpp"
#include "updater/manifest_fetch.hpp"
#include "updater/net/failure.hpp"
#include "updater/net/http_fetcher.hpp"
#include "updater/tuf_layout.hpp"

namespace brenmoor::updater {
namespace {

// The folder is the launcher's own: a link there could lead the trusted files anywhere.
Status check_tuf_folder(platform::FileSystem& fs, const platform::Path& folder) {
    auto attributes = fs.attributes(folder);
    if (!attributes)
        return attributes.error().not_found() ? Status{} : fail(std::move(attributes.error()));
    if (!attributes->is_directory())
        return fail(platform::utf8_text(folder) + " is not a folder");
    return {};
}

// The built-in root stands in for a stored one that no longer verifies or that an update of
// the launcher has overtaken; a newer stored root is what the chain led to since.
Status seed_root(trust::MetadataFolder& folder, std::string_view root) {
    auto seed = trust::TrustedMetadata::from_root(root, 0);
    if (!seed)
        return fail(std::move(seed.error()));
    auto stored = folder.read(trust::kRootRole, trust::kMaxRootLength);
    if (!stored)
        return fail(std::move(stored.error()));
    if (*stored) {
        auto trusted = trust::TrustedMetadata::from_root(**stored, 0);
        if (trusted && trusted->root().version >= seed->root().version)
            return {};
    }
    return folder.write(trust::kRootRole, root);
}

Result<std::string> verified_manifest(platform::FileSystem& fs, trust::MetadataFolder& folder,
                                      trust::Fetcher& fetcher, const std::string& base,
                                      std::string_view platform_key, std::string_view root) {
    if (auto checked = check_tuf_folder(fs, folder.path()); !checked)
        return fail(std::move(checked.error()));
    if (auto seeded = seed_root(folder, root); !seeded)
        return fail(std::move(seeded.error()));
    auto client =
        trust::TufClient::open(folder, fetcher, base + std::string(kTufMetadataPath),
                               static_cast<trust::UnixTime>(platform::unix_seconds_now()));
    if (!client)
        return fail(std::move(client.error()));
    if (auto refreshed = client->refresh(); !refreshed)
        return fail(std::move(refreshed.error()));
    const std::string target = tuf_manifest_target(platform_key);
    auto found = client->find_target(target);
    if (!found)
        return fail(std::move(found.error()));
    if (!*found)
        return fail("no role lists the target " + target);
    if ((*found)->length > kManifestSizeLimit)
        return fail(std::string(kManifestTooLargeMessage));
    return client->download_target(base + std::string(kTufTargetsPath), target, **found);
}

}  // namespace

Result<std::string> fetch_tuf_manifest(platform::FileSystem& fs, HttpClient& client,
                                       const platform::Path& client_dir, std::string_view base_url,
                                       std::string_view platform_key, std::string_view root,
                                       std::stop_token stop, const ManifestTries& tries) {
    HttpFetcher fetcher(client, {.retried = true,
                                 .retry = tries.retry,
                                 .first_byte = tries.first_byte,
                                 .uncached = true,
                                 .timeout = client.settings().manifest_timeout,
                                 .stop = stop});
    trust::MetadataFolder folder(fs, client_dir / kTufFolderName);
    auto bytes = verified_manifest(fs, folder, fetcher, std::string(base_url), platform_key, root);
    if (bytes)
        return bytes;
    Error& error = bytes.error();
    const auto& transport = fetcher.last_transport_failure();
    const bool from_transport = transport && transport->message == error.message;
    const bool from_system = error.code || classify(error) != FailureClass::unclassified;
    if (from_transport || from_system || error.message == kManifestTooLargeMessage)
        return fail(std::move(error));
    return fail(std::string(kInvalidTrustMetadataMessage) + error.message);
}

}  // namespace brenmoor::updater
