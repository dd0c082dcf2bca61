#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "platform/file_system.hpp"
#include "trust/public_key.hpp"
#include "updater/net/http_client.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kApplyProgressDetail = "Aplicando actualización verificada";
inline constexpr std::string_view kDownloadCleanupDeferredPrefix = "download cleanup deferred: ";

// Everything one update or repair run of a client folder needs to know.
struct RunRequest {
    platform::Path client_dir;
    std::string base_url;
    // With keys, the served manifest must be signed by one of them, fresh and not older than
    // the installed build.
    trust::TrustedKeys trusted{};
    ClientSettings client{};
    bool repair = false;
    // The face can start the installed build without the server: when the server cannot be
    // reached at all, the run checks whether the folder holds exactly the recorded build.
    bool offline_play = false;
    // The bytes of a trusted TUF root: the served manifest must then be a target of the
    // repository beside it, whatever keys are trusted besides.
    std::optional<std::string> tuf_root{};
};

// A retry about to wait: its number (1 for the first), the failure it follows, the wait.
struct RetryNotice {
    int retry = 0;
    Error failure;
    std::chrono::milliseconds wait{0};
};

// What a face hears while a run goes on. Progress comes on the run's thread, in order;
// retries may come from several download workers at once.
class RunObserver {
  public:
    virtual void on_progress(const ProgressUpdate& update) = 0;
    virtual void on_retry(const RetryNotice&) {}
    // A line for the support log, such as a clean-up left for the next run.
    virtual void on_note(std::string_view) {}

  protected:
    ~RunObserver() = default;
};

// The served build is in place: installed, updated, repaired or found up to date.
struct RunInstalled {
    std::string version;
    std::size_t fetched_files = 0;  // entries whose content was missing or wrong
    // Set when some file came as a delta: the bytes that the files' content took in all, those
    // that came as deltas counted as they crossed the wire, the others at their size.
    std::optional<std::uint64_t> delta_bytes = std::nullopt;
};

// The server could not be reached at all (no connection, a stall or a time-out while fetching
// the manifest, after its retries; not an HTTP status, not a refused manifest), and the folder
// holds exactly the build of its installed record, which may be played without the server.
struct RunOffline {
    std::string version;
    Error reason;
    // When a manifest was last fetched and verified for this folder, in seconds since 1970.
    std::optional<std::uint64_t> checked{};
};

struct RunFailed {
    Error error;
};

using RunOutcome = std::variant<RunInstalled, RunOffline, RunFailed>;

// The one door to a run: blocks until the run ends. A stop request ends it at its next safe
// point, keeping what it has downloaded; the outcome is then a failure with
// "Actualización cancelada" (or whatever the stop led to).
RunOutcome run_update(platform::FileSystem& fs, const RunRequest& request, RunObserver& observer,
                      std::stop_token stop);

}  // namespace brenmoor::updater
