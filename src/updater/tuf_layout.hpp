#pragma once

// Where a TUF repository stands in the update server's tree, as brenmoor-publish keeps it, and
// in the client folder. The repository shares the static tree with the minisign and unsigned
// layouts, so one server serves every launcher: its metadata lies in "tuf/", its targets in
// "targets/" (under hash-prefixed names, as consistent snapshots store them), and the
// platform's manifest is the target named as its plain path, "v1/<platform>/manifest.json".

#include <string>
#include <string_view>

namespace brenmoor::updater {

inline constexpr std::string_view kTufMetadataPath = "tuf/";
inline constexpr std::string_view kTufTargetsPath = "targets/";
// The trusted metadata, inside the client folder.
inline constexpr std::string_view kTufFolderName = ".brenmoor-tuf";

inline std::string tuf_manifest_target(std::string_view platform_key) {
    return "v1/" + std::string(platform_key) + "/manifest.json";
}

}  // namespace brenmoor::updater
