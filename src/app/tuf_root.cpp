#include "app/tuf_root.hpp"

#include "app/built_in_tuf_root.hpp"
#include "platform/path_text.hpp"
#include "trust/metadata_folder.hpp"
#include "trust/metadata_limits.hpp"
#include "trust/trusted_metadata.hpp"
#include "updater/tuf_manifest.hpp"

namespace brenmoor::app {

Result<std::optional<TufRoot>> resolve_tuf_root(const SettingsEnvironment& env,
                                                platform::FileSystem& fs,
                                                std::string_view built_in) {
    auto refused = [](std::string reason) {
        return fail(std::string(updater::kInvalidTrustMetadataMessage) + reason);
    };
    TufRoot root{std::string(built_in)};
    if (auto named = env.variable(kTufRootVariable); named && !named->empty()) {
        auto bytes =
            trust::read_regular_file(fs, platform::path_of_utf8(*named), trust::kMaxRootLength);
        if (!bytes)
            return refused(bytes.error().message);
        if (!*bytes)
            return refused("no file " + *named);
        root = TufRoot{std::move(**bytes), 0, true};
    }
    if (root.bytes.empty())
        return std::optional<TufRoot>{};
    auto trusted = trust::TrustedMetadata::from_root(root.bytes, 0);
    if (!trusted)
        return refused(trusted.error().message);
    root.version = trusted->root().version;
    return std::optional<TufRoot>{std::move(root)};
}

Result<std::optional<TufRoot>> resolve_tuf_root(const SettingsEnvironment& env,
                                                platform::FileSystem& fs) {
    return resolve_tuf_root(env, fs, built_in_tuf_root());
}

}  // namespace brenmoor::app
