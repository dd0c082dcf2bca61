#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "updater/progress.hpp"

namespace brenmoor::app {

// One phase of a run as its progress reports showed it.
struct PhaseSpan {
    updater::RunPhase phase = updater::RunPhase::checking;
    platform::Clock::duration took{};
    // As of the phase's last report; all of the total once a later phase has begun.
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool bytes = false;  // the counts are bytes, not files
};

// Follows one run's progress reports and tells what they add up to: each phase with its
// duration and counts once it ends, and at the end what the run did. It reads nothing but
// the reports, so the tool and the launcher describe runs alike.
class RunTracker {
  public:
    explicit RunTracker(platform::Clock::time_point start) : start_(start) {}

    // Takes one report; returns the phase it ended when it begins another.
    std::optional<PhaseSpan> observe(const updater::ProgressUpdate& update,
                                     platform::Clock::time_point now);
    // Ends the phase still open.
    std::optional<PhaseSpan> finish(platform::Clock::time_point now);

    // One line on a successful run: what was fetched or restored, how many bytes and how long
    // it took, or that the client was up to date. The version is shown escaped.
    // `fetched_files` is the run's own count of the files it fetched or restored;
    // `delta_bytes`, when some came as deltas, what they all took; `resumed_bytes`, what was
    // found on disk rather than fetched (see RunInstalled).
    std::string summary(std::string_view version, bool repair, std::size_t fetched_files,
                        platform::Clock::time_point now,
                        std::optional<std::uint64_t> delta_bytes = std::nullopt,
                        std::uint64_t resumed_bytes = 0) const;

  private:
    platform::Clock::time_point start_;
    std::optional<PhaseSpan> open_;
    platform::Clock::time_point open_since_;
    std::uint64_t files_checked_ = 0;
    std::uint64_t package_bytes_ = 0;
    std::optional<updater::ProgressUpdate> apply_;  // the report that started the apply
};

// "checking took 1.4 s (250/250)" or "downloading took 3.0 s (1048576/4194304 bytes)".
std::string describe_phase(const PhaseSpan& span);

// True when the report's counts are bytes: the downloads, and the report that starts the
// apply; the other reports count files.
bool counts_bytes(const updater::ProgressUpdate& update);

// "0.4 s" below a minute, "2:05" from then on.
std::string run_duration(platform::Clock::duration took);

}  // namespace brenmoor::app
