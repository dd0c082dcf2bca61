#include "tools/update/progress_display.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run_tracker.hpp"
#include "updater/text/byte_units.hpp"
#include "updater/text/shown_text.hpp"
#include "updater/text/terminal_line.hpp"

namespace brenmoor::update_tool {
namespace {

constexpr std::string_view kSeparator = "  ";
// A rate measured over less time than this says little.
constexpr std::chrono::milliseconds kRateWindow{500};
// The bar's cells when there is room, and the fewest worth drawing.
constexpr std::size_t kBarCells = 24;
constexpr std::size_t kMinBarCells = 8;
// A detail cut shorter than this says nothing.
constexpr std::size_t kMinDetailColumns = 8;

std::string count_rate(double per_second) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.0f/s", per_second);
    return text.data();
}

std::string duration(double seconds) {
    auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    std::array<char, 32> text{};
    if (whole >= 3600)
        std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60),
                      static_cast<unsigned long long>(whole % 60));
    else
        std::snprintf(text.data(), text.size(), "%llu:%02llu",
                      static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    return text.data();
}

std::uint64_t percent_of(const updater::ProgressUpdate& update) {
    if (update.total == 0 || update.done >= update.total)
        return 100;
    return update.done * 100 / update.total;
}

std::string bar(std::uint64_t percent, std::size_t cells) {
    std::size_t filled = static_cast<std::size_t>(percent) * cells / 100;
    return '[' + std::string(filled, '#') + std::string(cells - filled, '-') + ']';
}

// "[downloading]", the phase as the page names it.
std::string phase_label(updater::RunPhase phase) {
    return '[' + std::string(updater::run_phase_text(phase)) + ']';
}

}  // namespace

void ProgressDisplay::show(const updater::ProgressUpdate& update, platform::Clock::time_point now,
                           int columns) {
    const std::string detail = text::escape_control_characters(update.detail);
    if (!redraw_) {
        // One write a line: the error stream is unbuffered.
        std::string line = phase_label(update.phase) + ' ' + std::to_string(update.done) + '/' +
                           std::to_string(update.total) + ' ' + std::to_string(percent_of(update)) +
                           "% " + detail + '\n';
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        return;
    }
    if (!stage_ || stage_->phase != update.phase || stage_->total != update.total ||
        update.done < stage_->done)
        stage_ = Stage{update.phase, update.total, update.done, now};
    // A line that reaches the last column makes some terminals wrap: one column stays free.
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    updater::ProgressUpdate shown = update;
    shown.detail = detail;
    std::string line = std::string(text::kClearLine) + status_line(shown, now, width);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    line_open_ = true;
}

std::string ProgressDisplay::status_line(const updater::ProgressUpdate& update,
                                         platform::Clock::time_point now, std::size_t width) const {
    const bool bytes = app::counts_bytes(update);
    const std::uint64_t percent = percent_of(update);
    std::array<char, 16> head{};
    std::snprintf(head.data(), head.size(), "%3llu%%", static_cast<unsigned long long>(percent));

    std::string rate = "--";
    std::string left = "--:--";
    std::chrono::duration<double> elapsed = now - stage_->start;
    if (elapsed >= kRateWindow && update.done > stage_->done) {
        double per_second = static_cast<double>(update.done - stage_->done) / elapsed.count();
        rate = bytes ? text::byte_rate(per_second) : count_rate(per_second);
        std::uint64_t remaining = update.total > update.done ? update.total - update.done : 0;
        left = duration(static_cast<double>(remaining) / per_second);
    }
    const std::string counts =
        bytes ? text::byte_size(update.done) + " / " + text::byte_size(update.total)
              : std::to_string(update.done) + '/' + std::to_string(update.total);

    // In order of importance; what does not fit goes from the end.
    std::vector<std::string> pieces{phase_label(update.phase) + ' ' + head.data(), counts, rate,
                                    left + " left"};
    auto length = [&] {
        std::size_t sum = 0;
        for (const auto& piece : pieces)
            sum += text::columns_of(piece);
        return sum + kSeparator.size() * (pieces.size() - 1);
    };
    while (pieces.size() > 1 && length() > width)
        pieces.pop_back();
    if (length() > width)
        return text::fitted(pieces.front(), width);

    std::size_t room = width - length();
    if (room >= kSeparator.size() + kMinBarCells + 2) {
        std::size_t cells = std::min(kBarCells, room - kSeparator.size() - 2);
        pieces.push_back(bar(percent, cells));
        room = width - length();
    }
    if (!update.detail.empty() && room >= kSeparator.size() + kMinDetailColumns)
        pieces.push_back(text::fitted(update.detail, room - kSeparator.size()));

    std::string line;
    for (const auto& piece : pieces) {
        if (!line.empty())
            line += kSeparator;
        line += piece;
    }
    return line;
}

void ProgressDisplay::finish() {
    if (line_open_)
        out_ << text::kClearLine << std::flush;
    line_open_ = false;
}

}  // namespace brenmoor::update_tool
