#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenmoor::shell {

inline constexpr std::string_view kPhaseChecking = "checking";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseInstalling = "installing";
inline constexpr std::string_view kPhaseRunning = "running";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhaseMissing = "missing";
inline constexpr std::string_view kPhaseError = "error";

// checking, downloading, installing and running are busy: no run or launch may start.
bool is_busy_phase(std::string_view phase);

// What the page displays; pushed whole after every change.
struct LauncherState {
    std::string phase;
    std::string detail;
    std::string platform;
    std::string version;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    bool operator==(const LauncherState&) const = default;
};

// Compact JSON with the members in declaration order. Text is written as UTF-8; a byte
// sequence that is not UTF-8 (a raw file name in an error, say) becomes U+FFFD.
std::string to_json(const LauncherState& state);

}  // namespace brenmoor::shell
