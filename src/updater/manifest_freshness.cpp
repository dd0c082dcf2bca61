#include "updater/manifest_freshness.hpp"

#include <chrono>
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

std::uint64_t seconds_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brenmoor::updater
