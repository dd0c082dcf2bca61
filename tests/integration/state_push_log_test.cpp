#include "shell/state_push_log.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace brenmoor::shell {
namespace {

// The text of each logged line, after the time and the writer.
std::vector<std::string> logged(const platform::Path& path) {
    std::vector<std::string> lines;
    std::istringstream content(testing::read_file(path));
    for (std::string line; std::getline(content, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

TEST(StatePushLog, logs_changes_and_the_first_progress_push_of_each_phase) {
    testing::TempDir dir;
    app::SupportLog log(platform::default_file_system(), dir / "launcher.log", "brenmoor-launcher");
    StatePushLog pushes(log);
    const std::vector<LauncherState> sequence{
        {LauncherPhase::checking, "Preparando cliente", "Linux", "", 0, 0},
        {LauncherPhase::checking, "Preparando cliente", "Linux", "", 0,
         0},  // pushed again unchanged
        {LauncherPhase::checking, "Verificando archivos · 1 / 3", "Linux", "", 0, 3},
        {LauncherPhase::checking, "Verificando archivos · 3 / 3", "Linux", "", 2, 3},
        {LauncherPhase::downloading, "a.bin", "Linux", "", 10, 100},
        {LauncherPhase::downloading, "b.bin", "Linux", "", 60, 100},
        {LauncherPhase::installing, "Aplicando actualización verificada", "Linux", "", 100, 100},
        {LauncherPhase::ready, "Cliente actualizado", "Linux", "2.0", 0, 0},
        {LauncherPhase::running, "Tandril está abierto", "Linux", "2.0", 0, 0},
        {LauncherPhase::ready, "Tandril terminó con exit code: 3", "Linux", "2.0", 0, 0},
    };
    for (const auto& state : sequence)
        pushes.pushed(state);
    EXPECT_EQ(logged(dir / "launcher.log"),
              (std::vector<std::string>{
                  "state checking: Preparando cliente",
                  "state checking: Verificando archivos · 1 / 3 (0/3)",
                  "state downloading: a.bin (10/100)",
                  "state installing: Aplicando actualización verificada (100/100)",
                  "state ready: Cliente actualizado (version 2.0)",
                  "state running: Tandril está abierto (version 2.0)",
                  "state ready: Tandril terminó con exit code: 3 (version 2.0)",
              }));
}

}  // namespace
}  // namespace brenmoor::shell
