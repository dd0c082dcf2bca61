#include "app/run_log.hpp"

namespace brenmoor::app {
namespace {

void write_phase(SupportLog& log, const PhaseSpan& span) {
    log.write("phase " + describe_phase(span));
}

}  // namespace

RunLog::RunLog(SupportLog& log, bool repair, platform::Clock::time_point start)
    : log_(log), repair_(repair), tracker_(start) {
    log_.write(repair ? "repair run started" : "update run started");
}

void RunLog::progress(const updater::ProgressUpdate& update, platform::Clock::time_point now) {
    if (auto ended = tracker_.observe(update, now))
        write_phase(log_, *ended);
}

std::string RunLog::succeeded(std::string_view version, std::size_t fetched_files,
                              platform::Clock::time_point now,
                              std::optional<std::uint64_t> delta_bytes) {
    end_phase(now);
    std::string summary = tracker_.summary(version, repair_, fetched_files, now, delta_bytes);
    log_.write("run succeeded: " + summary);
    return summary;
}

void RunLog::failed(std::string_view error, bool cancelled, platform::Clock::time_point now) {
    end_phase(now);
    log_.write(std::string(cancelled ? "run cancelled: " : "run failed: ") + std::string(error));
}

void RunLog::end_phase(platform::Clock::time_point now) {
    if (auto ended = tracker_.finish(now))
        write_phase(log_, *ended);
}

void log_retry(SupportLog& log, const updater::RetryNotice& notice) {
    log.write("retry " + std::to_string(notice.retry) + " after: " + notice.failure.message +
              " (waiting " + run_duration(notice.wait) + ')');
}

}  // namespace brenmoor::app
