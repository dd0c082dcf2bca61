#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>

#include "platform/clock.hpp"
#include "tools/publish/publish.hpp"

namespace brenmoor::publish {

// A publish's progress as one line redrawn on a terminal. A publish done within its first
// second shows nothing, and the line is cleared at the end, so short runs print only their
// report. Safe to call from the worker threads at once.
class ProgressLine {
  public:
    ProgressLine(std::ostream& out, platform::Clock::time_point start) : out_(out), start_(start) {}

    void show(const Progress& progress, platform::Clock::time_point now);
    // Clears the line, so whatever is written next starts on a line of its own.
    void finish();

  private:
    std::mutex mutex_;
    std::ostream& out_;
    platform::Clock::time_point start_;
    std::optional<Stage> stage_;  // of the line drawn last
    platform::Clock::time_point drawn_;
    bool line_open_ = false;
};

}  // namespace brenmoor::publish
