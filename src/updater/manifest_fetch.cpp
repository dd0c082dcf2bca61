#include "updater/manifest_fetch.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "updater/base_url.hpp"

namespace brenmoor::updater {
namespace {

// Collects the body in memory and refuses it as soon as it passes the limit.
class ManifestBody final : public ResponseHandler {
  public:
    // A declared length sizes the buffer once; the limit is still checked on what arrives.
    Status on_head(const ResponseHead& head) override {
        auto declared = head.header("Content-Length");
        std::uint64_t length = 0;
        if (declared.size() == 1) {
            const std::string& text = declared.front();
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
            if (error == std::errc{} && end == text.data() + text.size())
                bytes.reserve(static_cast<std::size_t>(std::min(length, kManifestSizeLimit)));
        }
        return {};
    }

    Status on_body(std::span<const char> chunk) override {
        if (chunk.size() > kManifestSizeLimit - bytes.size()) {
            return fail(std::string(kManifestTooLargeMessage));
        }
        bytes.append(chunk.data(), chunk.size());
        return {};
    }

    std::string bytes;
};

}  // namespace

Result<ServedManifest> fetch_manifest(HttpClient& client, std::string_view base_url,
                                      std::string_view platform_key) {
    auto url = manifest_url(base_url, platform_key);
    if (!url)
        return fail(url.error());
    HttpRequest request{*url, {"Cache-Control: no-cache"}, client.settings().manifest_timeout};
    ManifestBody body;
    if (auto fetched = client.get(request, body); !fetched)
        return fail(fetched.error());
    auto manifest = metadata::parse_manifest(body.bytes);
    if (!manifest)
        return fail(manifest.error());
    if (auto valid = metadata::validate_manifest(*manifest, platform_key); !valid) {
        return fail(valid.error());
    }
    return ServedManifest{std::move(*manifest), std::move(body.bytes)};
}

}  // namespace brenmoor::updater
