#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "trust/public_key.hpp"
#include "updater/net/http_client.hpp"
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
                               const std::string& base_url, const trust::TrustedKeys& trusted,
                               const std::atomic<bool>& cancel, bool repair,
                               const ProgressSink& progress, RunReport* report = nullptr);

// The same with the HTTP client's settings given (shorter time limits in tests).
Result<std::string> run_update(platform::FileSystem& fs, const platform::Path& game_dir,
                               const std::string& base_url, const trust::TrustedKeys& trusted,
                               const std::atomic<bool>& cancel, bool repair,
                               const ProgressSink& progress, const ClientSettings& client_settings,
                               RunReport* report = nullptr);

// A run as the launcher makes it: besides the run's result, when the run failed because the
// server could not be reached at all (no connection, a stall or a time-out while fetching the
// manifest, after its retries; not an HTTP status, not a refused manifest) and the folder holds
// exactly the build of its installed record, the recorded version, which can be played
// without the server. That check trusts the verification cache as the scan does and changes
// nothing.
struct RunOutcome {
    // A run that offers no offline build is just its result.
    RunOutcome(Result<std::string> result = {}, std::optional<std::string> offline = {})
        : version(std::move(result)), offline_version(std::move(offline)) {}

    Result<std::string> version;
    std::optional<std::string> offline_version;
};
RunOutcome run_update_or_offline(platform::FileSystem& fs, const platform::Path& game_dir,
                                 const std::string& base_url, const trust::TrustedKeys& trusted,
                                 const std::atomic<bool>& cancel, bool repair,
                                 const ProgressSink& progress,
                                 const ClientSettings& client_settings,
                                 RunReport* report = nullptr);

}  // namespace brenmoor::updater
