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
    // Logs the summary of a successful run, then its final counts, and returns the summary.
    std::string succeeded(const updater::RunInstalled& installed, platform::Clock::time_point now);
    void failed(std::string_view error, bool cancelled, platform::Clock::time_point now);
    // A check that found an update, which it left alone.
    void checked(const updater::PlannedUpdate& plan, platform::Clock::time_point now);

  private:
    void end_phase(platform::Clock::time_point now);

    SupportLog& log_;
    bool repair_;
    platform::Clock::time_point start_;
    RunTracker tracker_;
};

// "retry 2 of 5 after: <failure> (waiting 1.3 s) for <url>".
void log_retry(SupportLog& log, const updater::RetryNotice& notice);

// "served version 2.0, sequence 7, key 1A2B…, expires 2027-01-01T00:00:00Z".
void log_served(SupportLog& log, const updater::ServedBuild& served);
// "plan: 1.0 -> 2.0, 12 files, 2100000 bytes to download (package)".
void log_plan(SupportLog& log, const updater::PlannedUpdate& plan);

}  // namespace brenmoor::app
