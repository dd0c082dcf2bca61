#include "tools/publish/manifest_signing.hpp"

#include <limits>

#include "tools/publish/object_store.hpp"
#include "tools/publish/signing.hpp"
#include "trust/signature_check.hpp"
#include "updater/manifest_fetch.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kUnreadablePublished = "cannot number the new manifest after ";
constexpr std::string_view kSequenceExhausted = "the published manifest's sequence is the largest";
constexpr std::string_view kSelfCheckFailed = "the new signature does not verify: ";

}  // namespace

Result<std::uint64_t> next_sequence(platform::FileSystem& fs, const platform::Path& manifest_path) {
    auto bytes = platform::read_whole_file(fs, manifest_path, 0, updater::kManifestSizeLimit,
                                           platform::file_too_large(manifest_path));
    if (!bytes) {
        if (bytes.error().not_found())
            return 1;
        return fail(std::string(kUnreadablePublished) + bytes.error().message);
    }
    auto published = metadata::parse_manifest(*bytes);
    if (!published) {
        return fail(std::string(kUnreadablePublished) + manifest_path.string() + ": " +
                    published.error().message);
    }
    if (!published->sequence)
        return 1;
    if (*published->sequence == std::numeric_limits<std::uint64_t>::max())
        return fail(std::string(kSequenceExhausted));
    return *published->sequence + 1;
}

Status write_manifest_signature(platform::FileSystem& fs, const platform::Path& folder,
                                std::string_view manifest_bytes, const SecretKey& key,
                                std::uint64_t now) {
    auto file = sign_message(key, manifest_bytes, default_trusted_comment(now, kManifestName));
    // A key file whose halves do not belong together would sign what no client accepts.
    const trust::PublicKey public_key = key.public_key();
    if (auto s = trust::verify_signature(manifest_bytes, file, {&public_key, 1}); !s)
        return fail(std::string(kSelfCheckFailed) + s.error().message);

    platform::Path target = folder / kSignatureFileName;
    platform::Path temp = temporary_sibling(target);
    if (auto s = platform::write_file_durably(fs, temp, trust::signature_file_text(file)); !s) {
        (void)fs.remove(temp);
        return s;
    }
    if (auto s = fs.rename(temp, target); !s) {
        (void)fs.remove(temp);
        return s;
    }
    return {};
}

}  // namespace brenmoor::publish
