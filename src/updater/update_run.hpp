#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "metadata/public_key.hpp"
#include "platform/file_system.hpp"
#include "updater/http_client.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kApplyProgressDetail = "Aplicando actualización verificada";
inline constexpr std::string_view kDownloadCleanupDeferredPrefix = "download cleanup deferred: ";

// What a successful run did, beyond the version it installed.
struct RunReport {
    std::size_t fetched_files = 0;  // entries whose content was missing or wrong
};

// One update or repair run of the client folder; returns the installed version text and,
// when asked, fills the report. Blocks until the run ends. The cancel flag is only read.
// With trusted keys, the served manifest must be signed by one of them, fresh and not older
// than the installed build.
Result<std::string> run_update(platform::FileSystem& fs, const platform::Path& game_dir,
                               const std::string& base_url, const metadata::TrustedKeys& trusted,
                               const std::atomic<bool>& cancel, bool repair,
                               const ProgressSink& progress, RunReport* report = nullptr);

// The same with the HTTP client's settings given (shorter time limits in tests).
Result<std::string> run_update(platform::FileSystem& fs, const platform::Path& game_dir,
                               const std::string& base_url, const metadata::TrustedKeys& trusted,
                               const std::atomic<bool>& cancel, bool repair,
                               const ProgressSink& progress, const ClientSettings& client_settings,
                               RunReport* report = nullptr);

}  // namespace brenmoor::updater
