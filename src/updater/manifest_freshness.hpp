#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "metadata/manifest.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kOlderManifestMessage =
    "Versión del manifiesto anterior a la instalada";
inline constexpr std::string_view kExpiredManifestMessage = "Manifiesto caducado";

// What a signature cannot tell by itself: that the signed manifest is not an old one played
// back (its sequence below the installed record's) or one kept from clients past its end
// (`expires` at or before `now`, in seconds since 1970). A record without a sequence, or a
// manifest without one of the keys, passes that check.
Status check_manifest_freshness(const metadata::Manifest& served,
                                std::optional<std::uint64_t> recorded_sequence, std::uint64_t now);

}  // namespace brenmoor::updater
