#pragma once

// Where a TUF repository stands in the update server's tree and in the client folder. The
// repository shares the static tree with the minisign and unsigned layouts, so one server
// serves every launcher: its metadata lies in "tuf/", its targets in "tuf/targets/" (stored
// under hash-prefixed names, as consistent snapshots want), and the platform's manifest is the
// target "<platform>/manifest.json".

#include <string>
#include <string_view>

namespace brenmoor::updater {

inline constexpr std::string_view kTufMetadataPath = "tuf/";
inline constexpr std::string_view kTufTargetsPath = "tuf/targets/";
// The trusted metadata, inside the client folder.
inline constexpr std::string_view kTufFolderName = ".brenmoor-tuf";

inline std::string tuf_manifest_target(std::string_view platform_key) {
    return std::string(platform_key) + "/manifest.json";
}

}  // namespace brenmoor::updater
