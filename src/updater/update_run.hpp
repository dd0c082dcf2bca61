#pragma once

#include <atomic>
#include <string>

#include "platform/file_system.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

// One update or repair run of the client folder; returns the installed version text.
// Blocks until the run ends. The cancel flag is only read.
Result<std::string> run_update(platform::FileSystem& fs, const platform::Path& game_dir,
                               const std::string& base_url, const std::atomic<bool>& cancel,
                               bool repair, const ProgressSink& progress);

}  // namespace brenmoor::updater
