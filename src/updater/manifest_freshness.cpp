#include "updater/manifest_freshness.hpp"

#include <string>

namespace brenmoor::updater {

Status check_manifest_freshness(const metadata::Manifest& served,
                                std::optional<std::uint64_t> recorded_sequence, std::uint64_t now) {
    // A manifest without a sequence counts as the lowest, so dropping the key replays nothing.
    if (recorded_sequence && served.sequence.value_or(0) < *recorded_sequence)
        return fail(std::string(kOlderManifestMessage));
    if (served.expires && *served.expires <= now)
        return fail(std::string(kExpiredManifestMessage));
    return {};
}

}  // namespace brenmoor::updater
