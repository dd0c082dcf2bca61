#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/progress.hpp"

namespace brenmoor::shell {

// What the launcher is doing: a run's phases, then the game running and the three rests.
enum class LauncherPhase { checking, downloading, installing, running, ready, missing, error };

// The phase's name as the page and the command-line tool show it: "checking", "ready", ...
std::string_view phase_text(LauncherPhase phase);

// The launcher's phase while a run is in `phase`.
LauncherPhase launcher_phase(updater::RunPhase phase);

// checking, downloading, installing and running are busy: no run or launch may start.
bool is_busy_phase(LauncherPhase phase);

// What the page displays; pushed whole after every change.
struct LauncherState {
    LauncherPhase phase = LauncherPhase::checking;
    std::string detail;
    std::string platform;
    std::string version;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // The run installs the client into an empty folder: the page says so while downloading.
    bool first_install = false;
    // The failure shown is the install lock held by the game or another update.
    bool lock_held = false;

    bool operator==(const LauncherState&) const = default;
};

// Compact JSON with the members in declaration order. Text is written as UTF-8; a byte
// sequence that is not UTF-8 (a raw file name in an error, say) becomes U+FFFD.
std::string to_json(const LauncherState& state);

}  // namespace brenmoor::shell
