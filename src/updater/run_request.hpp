#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file_system.hpp"
#include "trust/public_key.hpp"
#include "updater/net/http_client.hpp"
#include "updater/progress.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kApplyProgressDetail = "Aplicando actualización verificada";
inline constexpr std::string_view kDownloadCleanupDeferredPrefix = "download cleanup deferred: ";

// A face with a player waiting on it gives the server less time for the manifest and its
// signature: this long for each answer's first byte, this many attempts in all.
struct CheckBudget {
    std::chrono::milliseconds first_byte{10000};
    int attempts = 2;
};

// Everything one update or repair run of a client folder needs to know.
struct RunRequest {
    platform::Path client_dir;
    std::string base_url;
    // With keys, the served manifest must be signed by one of them, fresh and not older than
    // the installed build.
    trust::TrustedKeys trusted{};
    ClientSettings client{};
    bool repair = false;
    // The face can start the installed build without the server. Unless it repairs, the run
    // looks at the recorded build before it asks the server and tells the observer; any
    // failure to get a usable manifest, a cancel aside, then ends the run offline when the
    // folder holds exactly the recorded build.
    bool offline_play = false;
    // Nothing: the client's retry settings and stall limit.
    std::optional<CheckBudget> check_budget{};
    // Fetch and check the manifest, plan, and stop there: nothing is downloaded, staged or
    // recorded.
    bool check_only = false;
    // The bytes of a trusted TUF root: the served manifest must then be a target of the
    // repository beside it, whatever keys are trusted besides.
    std::optional<std::string> tuf_root{};
};

// A retry about to wait: its number (1 for the first) of the retries allowed, the failure it
// follows, the wait, and the URL that failed.
struct RetryNotice {
    int retry = 0;
    int retries = 0;
    Error failure;
    std::chrono::milliseconds wait{0};
    std::string url{};
};

// The build the folder's installed record names, as the run found it before it asked the
// server: `intact` when every recorded file is in place as recorded.
struct InstalledBuild {
    std::string version;
    bool intact = false;
};

// The served manifest once it passed every check.
struct ServedBuild {
    std::string version;
    std::optional<std::uint64_t> sequence{};
    std::optional<std::uint64_t> expires{};  // seconds since 1970
    std::string key_id{};                    // the key that signed it; empty when unsigned
};

// What bringing the folder to the served build takes.
struct PlannedUpdate {
    std::string installed_version;  // empty when no build is recorded
    std::string served_version;
    std::size_t files = 0;
    std::uint64_t bytes = 0;  // to download
    bool package = false;     // a first installation from the full package
};

// What a face hears while a run goes on. Progress comes on the run's thread, in order;
// retries and notes may come from several download workers at once.
class RunObserver {
  public:
    virtual void on_progress(const ProgressUpdate& update) = 0;
    virtual void on_retry(const RetryNotice&) {}
    // A line for the support log, such as a clean-up left for the next run.
    virtual void on_note(std::string_view) {}
    // Only with offline play, before the server is asked: the recorded build as soon as its
    // record is read (not intact yet), and again once the folder proved to hold it intact.
    virtual void on_installed(const InstalledBuild&) {}
    virtual void on_served(const ServedBuild&) {}
    // When something is to be fetched, before it is.
    virtual void on_plan(const PlannedUpdate&) {}

  protected:
    ~RunObserver() = default;
};

// What one download source sent over a run.
struct SourceBytes {
    std::string base_url;
    bool mirror = false;
    std::uint64_t bytes = 0;
};

// The served build is in place: installed, updated, repaired or found up to date.
struct RunInstalled {
    std::string version;
    std::size_t fetched_files = 0;  // entries whose content was missing or wrong
    // Set when some file came as a delta: the bytes that the files' content took in all, those
    // that came as deltas counted as they crossed the wire, the others at their size.
    std::optional<std::uint64_t> delta_bytes = std::nullopt;
    // The bytes that came over the wire, and those a transfer found already on disk: partial
    // downloads resumed, objects left complete in the downloads folder.
    std::uint64_t transferred_bytes = 0;
    std::uint64_t resumed_bytes = 0;
    // The bytes each source sent, the manifest's mirrors in order, the update server last.
    std::vector<SourceBytes> sources{};
};

// Why no usable manifest came.
enum class ServerTrouble {
    out_of_reach,  // no connection, a stall or a time-out
    insecure,      // the secure connection failed
    busy,          // a status of a busy or broken server: 408, 429, 5xx
    not_served,    // any other status: 404, 403, ...
    invalid,       // too large, malformed, or not a valid manifest for this platform
    untrusted,     // the signature was refused
    expired,
    older,  // older than the installed build
};

ServerTrouble server_trouble(const Error& error);

// With offline play, no usable manifest came (after the retries), and the folder holds exactly
// the build of its installed record, which may be played without the server.
struct RunOffline {
    std::string version;
    Error reason;
    ServerTrouble trouble = ServerTrouble::out_of_reach;
    // When a manifest was last fetched and verified for this folder, in seconds since 1970.
    std::optional<std::uint64_t> checked{};
};

// A check found that the served build needs this; nothing was changed.
struct RunUpdateAvailable {
    PlannedUpdate plan;
};

struct RunFailed {
    Error error;
};

// A check that finds the folder up to date ends as RunInstalled with nothing fetched.
using RunOutcome = std::variant<RunInstalled, RunOffline, RunFailed, RunUpdateAvailable>;

// The one door to a run: blocks until the run ends. A stop request ends it at its next safe
// point, keeping what it has downloaded; the outcome is then a failure with
// "Actualización cancelada" (or whatever the stop led to).
RunOutcome run_update(platform::FileSystem& fs, const RunRequest& request, RunObserver& observer,
                      std::stop_token stop);

}  // namespace brenmoor::updater
