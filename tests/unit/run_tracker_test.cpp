#include "app/run_tracker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brenmoor::app {
namespace {

using namespace std::chrono_literals;
using updater::ProgressUpdate;
using updater::RunPhase;

const ProgressUpdate kScan{"Verificando archivos · 1 / 250", RunPhase::checking, 0, 250};
const ProgressUpdate kObject{"Tandril_Data/level0", RunPhase::downloading, 1'000'000, 12'600'000};
const ProgressUpdate kPackage{"Descargando instalación inicial", RunPhase::downloading, 100,
                              38'100'000};
const ProgressUpdate kUnpack{"Instalando", RunPhase::installing, 0, 12};
const ProgressUpdate kApply{"Aplicando actualización verificada", RunPhase::installing, 12'600'000,
                            12'600'000};

// A phase that a later one follows is reported done, whatever its last (throttled) report;
// one that the run's end cuts short keeps its last counts.
TEST(RunTracker, phases_end_when_the_next_begins_with_their_time_and_result) {
    const platform::Clock::time_point t0;
    RunTracker tracker(t0);
    EXPECT_FALSE(tracker.observe(kScan, t0));
    EXPECT_FALSE(tracker.observe({"", RunPhase::checking, 200, 250}, t0 + 400ms));
    auto checking = tracker.observe(kObject, t0 + 500ms);
    ASSERT_TRUE(checking);
    EXPECT_EQ(describe_phase(*checking), "checking took 0.5 s (250/250)");
    EXPECT_EQ(checking->phase, RunPhase::checking);
    auto downloading = tracker.observe(kApply, t0 + 90s);
    ASSERT_TRUE(downloading);
    EXPECT_EQ(describe_phase(*downloading), "downloading took 1:30 (12600000/12600000 bytes)");
    auto installing = tracker.finish(t0 + 91s);
    ASSERT_TRUE(installing);
    EXPECT_EQ(describe_phase(*installing), "installing took 1.0 s (12600000/12600000 bytes)");
    EXPECT_FALSE(tracker.finish(t0 + 92s));

    RunTracker cut(t0);
    cut.observe(kObject, t0);
    EXPECT_EQ(describe_phase(*cut.finish(t0 + 1s)),
              "downloading took 1.0 s (1000000/12600000 bytes)");
}

TEST(RunTracker, the_summary_says_what_the_run_did) {
    struct Row {
        const char* name;
        std::vector<ProgressUpdate> reports;
        bool repair;
        std::string summary;
        std::optional<std::uint64_t> delta_bytes = std::nullopt;
        std::uint64_t resumed_bytes = 0;
    };
    const std::vector<Row> rows{
        {"up_to_date", {kScan}, false, "Up to date at version 3.0 (250 files checked in 4.0 s)"},
        {"objects",
         {kScan, kObject, kApply},
         false,
         "Updated to version 3.0: fetched 2 files, 12.6 MB in 4.0 s"},
        {"package",
         {kScan, kPackage, kUnpack, kApply},
         false,
         "Updated to version 3.0: fetched 2 files, 12.6 MB from the full package (38.1 MB) in "
         "4.0 s"},
        {"repair_intact",
         {kScan},
         true,
         "Repair found all 250 files of version 3.0 intact in 4.0 s"},
        {"repair_restored",
         {kScan, kObject, kApply},
         true,
         "Repair of version 3.0 restored 2 files, 12.6 MB in 4.0 s"},
        {"delta",
         {kScan, kObject, kApply},
         false,
         "Updated to version 3.0: fetched 2 files, 23.0 KB of 12.6 MB (delta) in 4.0 s",
         23'000},
        {"repair_delta",
         {kScan, kObject, kApply},
         true,
         "Repair of version 3.0 restored 2 files, 70.1 KB of 12.6 MB (delta) in 4.0 s",
         70'100},
        {"resumed",
         {kScan, kObject, kApply},
         false,
         "Updated to version 3.0: fetched 2 files, 12.6 MB (4.1 MB resumed) in 4.0 s",
         std::nullopt,
         4'100'000},
    };
    for (const Row& row : rows) {
        const platform::Clock::time_point t0;
        RunTracker tracker(t0);
        for (const auto& report : row.reports)
            tracker.observe(report, t0 + 1s);
        EXPECT_EQ(
            tracker.summary("3.0", row.repair, 2, t0 + 4s, row.delta_bytes, row.resumed_bytes),
            row.summary)
            << row.name;
    }
    RunTracker tracker{platform::Clock::time_point{}};
    EXPECT_EQ(tracker.summary("3.0\x1b[2J", false, 0, platform::Clock::time_point{}),
              "Up to date at version 3.0\\x1b[2J (0 files checked in 0.0 s)");
}

}  // namespace
}  // namespace brenmoor::app
