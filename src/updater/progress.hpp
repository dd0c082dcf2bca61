#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brenmoor::updater {

// What a run is doing; the shell gives each its text.
enum class RunPhase { checking, downloading, installing };

// "checking", "downloading", "installing": the names the page, the tool and the log share.
std::string_view run_phase_text(RunPhase phase);

// One progress report of a run.
struct ProgressUpdate {
    std::string detail;
    RunPhase phase = RunPhase::checking;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Set while a run installs the client into a folder that holds none of it yet.
    bool first_install = false;
    bool operator==(const ProgressUpdate&) const = default;
};

using ProgressSink = std::function<void(const ProgressUpdate&)>;

}  // namespace brenmoor::updater
