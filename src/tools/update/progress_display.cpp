#include "tools/update/progress_display.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "shell/launcher_state.hpp"

namespace brenmoor::update_tool {
namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kRedrawLine = "\r\x1b[K";
// Keeps the redrawn line within one row of an ordinary terminal.
constexpr std::size_t kDetailCodePoints = 48;
// A rate measured over less time than this says little.
constexpr std::chrono::milliseconds kRateWindow{500};

std::string shortened(std::string_view text) {
    std::size_t code_points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool starts_code_point = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_code_point && ++code_points > kDetailCodePoints)
            return std::string(text.substr(0, i)) + "…";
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

// "[downloading] ", the phase as the page names it.
std::string phase_label(updater::RunPhase phase) {
    return '[' + std::string(shell::phase_text(shell::launcher_phase(phase))) + "] ";
}

}  // namespace

void ProgressDisplay::show(const updater::ProgressUpdate& update, Clock::time_point now) {
    if (!redraw_) {
        // One write a line: the error stream is unbuffered.
        std::string line = phase_label(update.phase) + std::to_string(update.done) + '/' +
                           std::to_string(update.total) + ' ' + update.detail + '\n';
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        return;
    }
    if (!stage_ || stage_->phase != update.phase || stage_->total != update.total ||
        update.done < stage_->done)
        stage_ = Stage{update.phase, update.total, update.done, now};
    std::string line = std::string(kRedrawLine) + status_line(update, now);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    line_open_ = true;
}

std::string ProgressDisplay::status_line(const updater::ProgressUpdate& update,
                                         Clock::time_point now) const {
    std::uint64_t percent = 100;
    if (update.total > 0 && update.done < update.total)
        percent = update.done * 100 / update.total;
    std::array<char, 16> head{};
    std::snprintf(head.data(), head.size(), "%3llu%%", static_cast<unsigned long long>(percent));

    std::string rate = "--";
    std::string left = "--:--";
    std::chrono::duration<double> elapsed = now - stage_->start;
    if (elapsed >= kRateWindow && update.done > stage_->done) {
        double per_second = static_cast<double>(update.done - stage_->done) / elapsed.count();
        rate = update.phase == updater::RunPhase::downloading ? byte_rate(per_second)
                                                              : count_rate(per_second);
        std::uint64_t remaining = update.total > update.done ? update.total - update.done : 0;
        left = duration(static_cast<double>(remaining) / per_second);
    }
    return phase_label(update.phase) + head.data() + "  " + rate + "  " + left + " left  " +
           shortened(update.detail);
}

void ProgressDisplay::finish() {
    if (line_open_)
        out_ << '\n' << std::flush;
    line_open_ = false;
}

}  // namespace brenmoor::update_tool
