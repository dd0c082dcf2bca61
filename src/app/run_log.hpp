#pragma once

#include <string>
#include <string_view>

#include "app/run_tracker.hpp"
#include "app/support_log.hpp"
#include "updater/progress.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::app {

// One run's lines in the support log: its start, each phase with its duration and counts as
// it ends, and its result. Fed from the run's progress reports on the run's thread.
class RunLog {
  public:
    RunLog(SupportLog& log, bool repair, platform::Clock::time_point start);

    void progress(const updater::ProgressUpdate& update, platform::Clock::time_point now);
    // Logs the summary of a successful run and returns it.
    std::string succeeded(std::string_view version, std::size_t fetched_files,
                          platform::Clock::time_point now,
                          std::optional<std::uint64_t> delta_bytes = std::nullopt);
    void failed(std::string_view error, bool cancelled, platform::Clock::time_point now);

  private:
    void end_phase(platform::Clock::time_point now);

    SupportLog& log_;
    bool repair_;
    RunTracker tracker_;
};

// "retry 2 after: <failure> (waiting 1.3 s)".
void log_retry(SupportLog& log, const updater::RetryNotice& notice);

}  // namespace brenmoor::app
