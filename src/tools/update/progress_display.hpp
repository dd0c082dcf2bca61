#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "platform/clock.hpp"
#include "updater/progress.hpp"

namespace brenmoor::update_tool {

// Shows a run's progress on the error stream. On a terminal it is one line, redrawn in place
// and kept within the terminal's width: the phase and percentage, bytes (or files) done and
// total, the rate, the time left, a bar and the detail, the last ones left out first when the
// width is short; finish() clears it. Elsewhere (logs, pipes) it is one plain line per
// report, "[phase] done/total percent% detail".
class ProgressDisplay {
  public:
    ProgressDisplay(std::ostream& out, bool redraw) : out_(out), redraw_(redraw) {}

    // `columns` is the terminal's width, read again for each report so a resize is followed.
    void show(const updater::ProgressUpdate& update, platform::Clock::time_point now, int columns);
    // Clears a redrawn line, so whatever is written next starts on an empty line.
    void finish();

  private:
    // Where the rate of the current stage is measured from; a new phase or total is a new stage.
    struct Stage {
        updater::RunPhase phase = updater::RunPhase::checking;
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        platform::Clock::time_point start;
    };

    std::string status_line(const updater::ProgressUpdate& update, platform::Clock::time_point now,
                            std::size_t width) const;

    std::ostream& out_;
    bool redraw_;
    bool line_open_ = false;
    std::optional<Stage> stage_;
};

}  // namespace brenmoor::update_tool
