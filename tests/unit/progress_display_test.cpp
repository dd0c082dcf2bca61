#include <gtest/gtest.h>

#include <sstream>

#include "tools/update/progress_display.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using update_tool::Clock;
using update_tool::ProgressDisplay;
using updater::ProgressUpdate;

TEST(ProgressDisplay, writes_one_plain_line_per_report_when_not_a_terminal) {
    std::ostringstream out;
    ProgressDisplay display(out, false);
    Clock::time_point t0;
    display.show({"Verificando archivos · 1 / 250", updater::RunPhase::checking, 0, 250}, t0);
    display.show({"Tandril_Data/level0", updater::RunPhase::downloading, 1048576, 4194304},
                 t0 + 1s);
    display.finish();
    EXPECT_EQ(out.str(),
              "[checking] 0/250 Verificando archivos · 1 / 250\n"
              "[downloading] 1048576/4194304 Tandril_Data/level0\n");
}

TEST(ProgressDisplay, redraws_one_line_with_percentage_rate_and_time_left) {
    std::ostringstream out;
    ProgressDisplay display(out, true);
    Clock::time_point t0;
    display.show({"a.bin", updater::RunPhase::downloading, 0, 40'000'000}, t0);
    display.show({"b.bin", updater::RunPhase::downloading, 10'000'000, 40'000'000}, t0 + 2s);
    // A new phase measures its rate afresh.
    display.show({"Aplicando actualización verificada", updater::RunPhase::installing, 40'000'000,
                  40'000'000},
                 t0 + 3s);
    display.finish();
    EXPECT_EQ(out.str(),
              "\r\x1b[K[downloading]   0%  --  --:-- left  a.bin"
              "\r\x1b[K[downloading]  25%  5.0 MB/s  0:06 left  b.bin"
              "\r\x1b[K[installing] 100%  --  --:-- left  Aplicando actualización verificada\n");
}

TEST(ProgressDisplay, shortens_long_details_between_characters) {
    std::ostringstream out;
    ProgressDisplay display(out, true);
    std::string detail;
    for (int i = 0; i < 60; ++i)
        detail += "é";
    display.show({detail, updater::RunPhase::downloading, 1, 2}, Clock::time_point{});
    std::string expected_tail;
    for (int i = 0; i < 48; ++i)
        expected_tail += "é";
    expected_tail += "…";
    EXPECT_TRUE(out.str().ends_with("left  " + expected_tail)) << out.str();
}

TEST(ProgressDisplay, finish_adds_no_line_when_nothing_was_drawn) {
    std::ostringstream out;
    ProgressDisplay display(out, true);
    display.finish();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace brenmoor
