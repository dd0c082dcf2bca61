#include "tools/publish/progress_line.hpp"

#include <string>

#include "tools/publish/publish_report.hpp"
#include "updater/text/byte_units.hpp"
#include "updater/text/terminal_line.hpp"

namespace brenmoor::publish {
namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

void ProgressLine::show(const Progress& progress, platform::Clock::time_point now) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    // Another thread is drawing: this report would be stale a moment later anyway.
    if (!lock.owns_lock() || now - start_ < kQuietStart)
        return;
    if (stage_ == progress.stage && now - drawn_ < kRedrawEvery)
        return;
    stage_ = progress.stage;
    drawn_ = now;
    // The line stays far below 60 columns, so it never wraps on a narrow terminal.
    std::string line = std::string(text::kClearLine) + std::string(stage_name(progress.stage));
    if (progress.total > 0) {
        line += ' ' + std::to_string(progress.done * 100 / progress.total) + "% (" +
                text::byte_size_in_words(progress.done) + " of " +
                text::byte_size_in_words(progress.total) + ")";
    }
    out_ << line << std::flush;
    line_open_ = true;
}

void ProgressLine::finish() {
    std::lock_guard lock(mutex_);
    if (line_open_)
        out_ << text::kClearLine << std::flush;
    line_open_ = false;
}

}  // namespace brenmoor::publish
