#include "tools/update/progress_display.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using update_tool::ProgressDisplay;
using updater::ProgressUpdate;
using updater::RunPhase;

constexpr std::string_view kRedraw = "\r\x1b[K";

// The visible lines a redrawing display wrote: the text between the redraw sequences.
std::vector<std::string> drawn_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = out.find(kRedraw, at)) != std::string::npos) {
        at += kRedraw.size();
        std::size_t end = out.find(kRedraw, at);
        lines.push_back(out.substr(at, end == std::string::npos ? end : end - at));
    }
    return lines;
}

std::size_t columns(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

TEST(ProgressDisplay, writes_one_plain_line_per_report_with_a_percentage_when_not_a_terminal) {
    std::ostringstream out;
    ProgressDisplay display(out, false);
    Clock::time_point t0;
    display.show({"Verificando archivos · 1 / 250", RunPhase::checking, 0, 250}, t0, 80);
    display.show({"Tandril_Data/level0", RunPhase::downloading, 1048576, 4194304}, t0 + 1s, 80);
    display.show({"Tandril_Data/\x1b[2Jlevel1", RunPhase::downloading, 4194304, 4194304}, t0 + 2s,
                 80);
    display.finish();
    EXPECT_EQ(out.str(),
              "[checking] 0/250 0% Verificando archivos · 1 / 250\n"
              "[downloading] 1048576/4194304 25% Tandril_Data/level0\n"
              "[downloading] 4194304/4194304 100% Tandril_Data/\\x1b[2Jlevel1\n");
}

TEST(ProgressDisplay, redraws_one_line_with_bytes_rate_time_left_bar_and_detail) {
    std::ostringstream out;
    ProgressDisplay display(out, true);
    Clock::time_point t0;
    display.show({"a.bin", RunPhase::downloading, 0, 40'000'000}, t0, 120);
    display.show({"b.bin", RunPhase::downloading, 10'000'000, 40'000'000}, t0 + 2s, 120);
    // A new phase measures its rate afresh; unpacking counts files, the apply bytes.
    display.show({"Instalando archivos", RunPhase::installing, 3, 3}, t0 + 3s, 120);
    display.show(
        {"Aplicando actualización verificada", RunPhase::installing, 40'000'000, 40'000'000},
        t0 + 4s, 120);
    display.finish();
    EXPECT_EQ(drawn_lines(out.str()),
              (std::vector<std::string>{
                  "[downloading]   0%  0 B / 40.0 MB  --  --:-- left  "
                  "[------------------------]  a.bin",
                  "[downloading]  25%  10.0 MB / 40.0 MB  5.0 MB/s  0:06 left  "
                  "[######------------------]  b.bin",
                  "[installing] 100%  3/3  --  --:-- left  [########################]  "
                  "Instalando archivos",
                  "[installing] 100%  40.0 MB / 40.0 MB  --  --:-- left  "
                  "[########################]  Aplicando actualización verificada",
                  "",
              }));
    EXPECT_TRUE(out.str().ends_with(kRedraw)) << "the line is cleared, not left behind";
}

TEST(ProgressDisplay, every_line_fits_within_the_terminal_width) {
    const ProgressUpdate update{std::string(70, 'x') + "é/\x1b]0;title\x07", RunPhase::downloading,
                                123'456'789, 987'654'321};
    struct Row {
        int width;
        std::string must_show;
    };
    for (const Row& row :
         {Row{200, "123.5 MB / 987.7 MB"}, Row{80, "123.5 MB / 987.7 MB"},
          Row{60, "123.5 MB / 987.7 MB  --  --:-- left"}, Row{40, "123.5 MB / 987.7 MB"},
          Row{20, "[downloading]  12%"}, Row{10, "[downloa…"}, Row{1, ""}}) {
        std::ostringstream out;
        ProgressDisplay display(out, true);
        Clock::time_point t0;
        display.show(update, t0, row.width);
        display.show(update, t0 + 1s, row.width);
        for (const auto& line : drawn_lines(out.str())) {
            EXPECT_LE(columns(line), static_cast<std::size_t>(std::max(row.width - 1, 1)))
                << row.width << ": " << line;
            EXPECT_NE(line.find(row.must_show), std::string::npos) << row.width << ": " << line;
            EXPECT_EQ(line.find_first_of("\n\x1b\x07"), std::string::npos) << line;
        }
    }
}

TEST(ProgressDisplay, finish_writes_nothing_when_nothing_was_drawn) {
    std::ostringstream out;
    ProgressDisplay display(out, true);
    display.finish();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace brenmoor
