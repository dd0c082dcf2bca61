#include "tools/update/progress_display.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run_tracker.hpp"
#include "metadata/unicode_text.hpp"

namespace brenmoor::update_tool {
namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kRedrawLine = "\r\x1b[K";
constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kEllipsis = "…";
// A rate measured over less time than this says little.
constexpr std::chrono::milliseconds kRateWindow{500};
// The bar's cells when there is room, and the fewest worth drawing.
constexpr std::size_t kBarCells = 24;
constexpr std::size_t kMinBarCells = 8;
// A detail cut shorter than this says nothing.
constexpr std::size_t kMinDetailColumns = 8;

std::size_t columns_of(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The text cut to at most `width` columns, between characters, with an ellipsis when cut.
std::string fitted(std::string_view text, std::size_t width) {
    if (columns_of(text) <= width)
        return std::string(text);
    if (width == 0)
        return {};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && ++kept == width)
            return std::string(text.substr(0, i)) + std::string(kEllipsis);
    }
    return std::string(text);
}

std::string byte_rate(double per_second) {
    constexpr std::array<const char*, 4> kUnits{"B/s", "KB/s", "MB/s", "GB/s"};
    std::size_t unit = 0;
    while (per_second >= 1000 && unit + 1 < kUnits.size()) {
        per_second /= 1000;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", per_second, kUnits[unit]);
    return text.data();
}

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

void ProgressDisplay::show(const updater::ProgressUpdate& update, Clock::time_point now,
                           int columns) {
    const std::string detail = metadata::escape_control_characters(update.detail);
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
    std::string line = std::string(kRedrawLine) + status_line(shown, now, width);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    line_open_ = true;
}

std::string ProgressDisplay::status_line(const updater::ProgressUpdate& update,
                                         Clock::time_point now, std::size_t width) const {
    const bool bytes = app::counts_bytes(update);
    const std::uint64_t percent = percent_of(update);
    std::array<char, 16> head{};
    std::snprintf(head.data(), head.size(), "%3llu%%", static_cast<unsigned long long>(percent));

    std::string rate = "--";
    std::string left = "--:--";
    std::chrono::duration<double> elapsed = now - stage_->start;
    if (elapsed >= kRateWindow && update.done > stage_->done) {
        double per_second = static_cast<double>(update.done - stage_->done) / elapsed.count();
        rate = bytes ? byte_rate(per_second) : count_rate(per_second);
        std::uint64_t remaining = update.total > update.done ? update.total - update.done : 0;
        left = duration(static_cast<double>(remaining) / per_second);
    }
    const std::string counts =
        bytes ? app::byte_size(update.done) + " / " + app::byte_size(update.total)
              : std::to_string(update.done) + '/' + std::to_string(update.total);

    // In order of importance; what does not fit goes from the end.
    std::vector<std::string> pieces{phase_label(update.phase) + ' ' + head.data(), counts, rate,
                                    left + " left"};
    auto length = [&] {
        std::size_t sum = 0;
        for (const auto& piece : pieces)
            sum += columns_of(piece);
        return sum + kSeparator.size() * (pieces.size() - 1);
    };
    while (pieces.size() > 1 && length() > width)
        pieces.pop_back();
    if (length() > width)
        return fitted(pieces.front(), width);

    std::size_t room = width - length();
    if (room >= kSeparator.size() + kMinBarCells + 2) {
        std::size_t cells = std::min(kBarCells, room - kSeparator.size() - 2);
        pieces.push_back(bar(percent, cells));
        room = width - length();
    }
    if (!update.detail.empty() && room >= kSeparator.size() + kMinDetailColumns)
        pieces.push_back(fitted(update.detail, room - kSeparator.size()));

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
        out_ << kRedrawLine << std::flush;
    line_open_ = false;
}

}  // namespace brenmoor::update_tool
