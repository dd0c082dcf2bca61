#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "updater/http_client.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kApplyProgressDetail = "Aplicando actualización verificada";
inline constexpr std::string_view kDownloadCleanupDeferredPrefix = "download cleanup deferred: ";

// One update or repair run of the client folder; returns the installed version text.
// Blocks until the run ends. The cancel flag is only read.
Result<std::string> run_update(platform::FileSystem& fs, const platform::Path& game_dir,
                               const std::string& base_url, const std::atomic<bool>& cancel,
                               bool repair, const ProgressSink& progress);

// The same with the HTTP client's settings given (shorter time limits in tests).
Result<std::string> run_update(platform::FileSystem& fs, const platform::Path& game_dir,
                               const std::string& base_url, const std::atomic<bool>& cancel,
                               bool repair, const ProgressSink& progress,
                               const ClientSettings& client_settings);

}  // namespace brenmoor::updater
