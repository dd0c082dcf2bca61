#include "app/run_log.hpp"

#include <chrono>

#include "updater/text/byte_units.hpp"

namespace brenmoor::app {
namespace {

void write_phase(SupportLog& log, const PhaseSpan& span) {
    log.write("phase " + describe_phase(span));
}

// "counts: 9000 bytes transferred, 1000 bytes resumed; mirror http://cdn/ sent 6000 bytes,
// update server http://origin/ sent 3000 bytes; average 1.2 MB/s over 7.5 s".
std::string final_counts(const updater::RunInstalled& installed, platform::Clock::duration took) {
    std::string line = "counts: " + std::to_string(installed.transferred_bytes) +
                       " bytes transferred, " + std::to_string(installed.resumed_bytes) +
                       " bytes resumed";
    const char* separator = "; ";
    for (const auto& source : installed.sources) {
        line += separator;
        line += source.mirror ? "mirror " : "update server ";
        line += without_credentials(source.base_url) + " sent " + std::to_string(source.bytes) +
                " bytes";
        separator = ", ";
    }
    const double seconds = std::chrono::duration<double>(took).count();
    const double rate =
        seconds > 0 ? static_cast<double>(installed.transferred_bytes) / seconds : 0.0;
    return line + "; average " + text::byte_rate(rate) + " over " + run_duration(took);
}

}  // namespace

RunLog::RunLog(SupportLog& log, bool repair, platform::Clock::time_point start)
    : log_(log), repair_(repair), start_(start), tracker_(start) {
    log_.write(repair ? "repair run started" : "update run started");
}

void RunLog::progress(const updater::ProgressUpdate& update, platform::Clock::time_point now) {
    if (auto ended = tracker_.observe(update, now))
        write_phase(log_, *ended);
}

std::string RunLog::succeeded(const updater::RunInstalled& installed,
                              platform::Clock::time_point now) {
    end_phase(now);
    std::string summary = tracker_.summary(installed.version, repair_, installed.fetched_files, now,
                                           installed.delta_bytes, installed.resumed_bytes);
    log_.write("run succeeded: " + summary);
    log_.write(final_counts(installed, now - start_));
    return summary;
}

void RunLog::failed(std::string_view error, bool cancelled, platform::Clock::time_point now) {
    end_phase(now);
    log_.write(std::string(cancelled ? "run cancelled: " : "run failed: ") + std::string(error));
}

void RunLog::checked(const updater::PlannedUpdate& plan, platform::Clock::time_point now) {
    end_phase(now);
    log_.write("check found an update: version " + plan.served_version + ", " +
               std::to_string(plan.files) + " files, " + std::to_string(plan.bytes) +
               " bytes to download; nothing changed");
}

void RunLog::end_phase(platform::Clock::time_point now) {
    if (auto ended = tracker_.finish(now))
        write_phase(log_, *ended);
}

void log_retry(SupportLog& log, const updater::RetryNotice& notice) {
    log.write("retry " + std::to_string(notice.retry) + " of " + std::to_string(notice.retries) +
              " after: " + notice.failure.message + " (waiting " + run_duration(notice.wait) +
              ") for " + without_credentials(notice.url));
}

void log_served(SupportLog& log, const updater::ServedBuild& served) {
    std::string line = "served version " + served.version + ", sequence ";
    line += served.sequence ? std::to_string(*served.sequence) : std::string("none");
    line += ", key " + (served.key_id.empty() ? std::string("none (unsigned)") : served.key_id);
    line += ", expires ";
    line +=
        served.expires
            ? utc_timestamp(platform::WallClock::time_point(std::chrono::seconds(*served.expires)))
            : std::string("never");
    log.write(line);
}

void log_plan(SupportLog& log, const updater::PlannedUpdate& plan) {
    log.write("plan: " +
              (plan.installed_version.empty() ? std::string("nothing") : plan.installed_version) +
              " -> " + plan.served_version + ", " + std::to_string(plan.files) + " files, " +
              std::to_string(plan.bytes) + " bytes to download" +
              (plan.package ? " (package)" : ""));
}

}  // namespace brenmoor::app
