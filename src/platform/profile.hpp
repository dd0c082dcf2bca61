#pragma once

#include <array>
#include <optional>
#include <string_view>

// What differs between the platforms this launcher is built for; fixed at build time.
namespace brenmoor::platform {

// The client's executable per platform: the profile's own, and the one a manifest for
// another platform must list.
inline constexpr std::string_view kWindowsClientExecutable = "Tandril.exe";
inline constexpr std::string_view kLinuxClientExecutable = "Tandril.x86_64";
inline constexpr std::string_view kMacosClientExecutable = "Tandril.app/Contents/MacOS/Tandril";

struct Profile {
    std::string_view key;  // manifest platform key
    std::string_view client_executable;
    std::string_view client_data_folder;
    std::string_view player_library;
    std::string_view label;                    // shown in the page
    std::string_view data_base_env;            // per-user data base folder
    std::string_view data_base_home_fallback;  // below $HOME when data_base_env is unset
    std::optional<std::string_view> development_build_folder;
    std::string_view state_base_env;            // per-user state (the support log)
    std::string_view state_base_home_fallback;  // below $HOME when state_base_env is unset
};

// Every platform a launcher is built for; the publisher serves any of them from one machine.
inline constexpr Profile kWindowsProfile{
    "windows-x86_64",
    kWindowsClientExecutable,
    "Tandril_Data",
    "UnityPlayer.dll",
    "Windows",
    "LOCALAPPDATA",
    "",
    "D:\\Unity\\Tandril\\Builds\\Windows",
    "LOCALAPPDATA",
    "",
};
inline constexpr Profile kLinuxProfile{
    "linux-x86_64",  kLinuxClientExecutable, "Tandril_Data", "UnityPlayer.so", "Linux",
    "XDG_DATA_HOME", ".local/share",         std::nullopt,   "XDG_STATE_HOME", ".local/state",
};
inline constexpr std::array<const Profile*, 2> kKnownProfiles{&kLinuxProfile, &kWindowsProfile};

#if defined(_WIN32)
inline constexpr const Profile& kProfile = kWindowsProfile;
#else
inline constexpr const Profile& kProfile = kLinuxProfile;
#endif

// The profile whose key is exactly `key`, if a launcher is built for it.
constexpr const Profile* find_profile(std::string_view key) {
    for (const Profile* profile : kKnownProfiles) {
        if (profile->key == key)
            return profile;
    }
    return nullptr;
}

}  // namespace brenmoor::platform
