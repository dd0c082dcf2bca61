#include "tools/publish/progress_line.hpp"

#include <string>

#include "tools/publish/publish_report.hpp"

namespace brenmoor::publish {
namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kClearLine = "\r\x1b[K";
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

void ProgressLine::show(const Progress& progress, Clock::time_point now) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    // Another thread is drawing: this report would be stale a moment later anyway.
    if (!lock.owns_lock() || now - start_ < kQuietStart)
        return;
    if (stage_ == progress.stage && now - drawn_ < kRedrawEvery)
        return;
    stage_ = progress.stage;
    drawn_ = now;
    // The line stays far below 60 columns, so it never wraps on a narrow terminal.
    std::string line = std::string(kClearLine) + std::string(stage_name(progress.stage));
    if (progress.total > 0) {
        line += ' ' + std::to_string(progress.done * 100 / progress.total) + "% (" +
                byte_size(progress.done) + " of " + byte_size(progress.total) + ")";
    }
    out_ << line << std::flush;
    line_open_ = true;
}

void ProgressLine::finish() {
    std::lock_guard lock(mutex_);
    if (line_open_)
        out_ << kClearLine << std::flush;
    line_open_ = false;
}

}  // namespace brenmoor::publish
