#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "updater/progress.hpp"

namespace brenmoor::update_tool {

using Clock = std::chrono::steady_clock;

// Shows a run's progress on the error stream: on a terminal one line, redrawn in place, with
// the percentage, the rate and the time left; elsewhere (logs, pipes) one plain line per
// report, "[phase] done/total detail".
class ProgressDisplay {
  public:
    ProgressDisplay(std::ostream& out, bool redraw) : out_(out), redraw_(redraw) {}

    void show(const updater::ProgressUpdate& update, Clock::time_point now);
    // Ends a redrawn line, so whatever is written next starts on a line of its own.
    void finish();

  private:
    // Where the rate of the current stage is measured from; a new phase or total is a new stage.
    struct Stage {
        updater::RunPhase phase = updater::RunPhase::checking;
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        Clock::time_point start;
    };

    std::string status_line(const updater::ProgressUpdate& update, Clock::time_point now) const;

    std::ostream& out_;
    bool redraw_;
    bool line_open_ = false;
    std::optional<Stage> stage_;
};

}  // namespace brenmoor::update_tool
