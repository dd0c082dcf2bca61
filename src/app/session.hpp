#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "app/support_log.hpp"
#include "app/tuf_root.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "trust/public_key.hpp"
#include "updater/net/failure.hpp"
#include "updater/net/http_client.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::app {

inline constexpr std::string_view kLocalVersion = "Local";
inline constexpr std::string_view kSettingWarningPrefix = "warning: ";
inline constexpr std::string_view kClientNotFoundMessage =
    "No se encontró el cliente Tandril en la carpeta de instalación";
inline constexpr std::string_view kDetailIncompleteBuild = "El build publicado está incompleto";

// A process's settings, resolved once from its environment.
struct SessionSettings {
    std::optional<std::string> update_url;  // nothing: local mode
    platform::Path game_dir;
    // A malformed key is every run's failure rather than a run unchecked.
    Result<trust::TrustedKeys> trusted;
    updater::ClientSettings client;
    // For the checks a player waits on.
    updater::CheckBudget check_budget;
    // With a root, the manifest is taken only as a target of its repository.
    Result<std::optional<TufRoot>> tuf_root = std::optional<TufRoot>{};
};

SessionSettings resolve_session_settings(const SettingsEnvironment& env, platform::FileSystem& fs);

// What a face asks of a run.
struct RunChoice {
    bool repair = false;
    // The face can start the installed build: see RunRequest::offline_play.
    bool offline_play = false;
    // A player waits on this check: the manifest gets the settings' check budget.
    bool short_check = false;
    // Plan only: see RunRequest::check_only.
    bool check_only = false;
};

// How a run ended, as every face reads it.
enum class RunEnd {
    updated,           // the served build is in place
    update_available,  // a check found that the served build needs fetching
    local,             // local mode, and a client is present
    client_missing,    // local mode, and no client is present
    offline,           // the server is out of reach; the installed build may be played
    incomplete,        // the build is in place but lacks part of the client
    failed,
    cancelled,  // a stop request ended the run
};

struct RunEnding {
    RunEnd end = RunEnd::failed;
    std::string version{};         // updated, local, offline, incomplete
    std::optional<Error> error{};  // client_missing, failed, cancelled; offline: why
    updater::ServerTrouble trouble = updater::ServerTrouble::out_of_reach;  // offline
    std::optional<updater::PlannedUpdate> plan{};                           // update_available
    std::size_t fetched_files = 0;
    // updated and incomplete: "Updated to version 3.0: fetched 2 files, 12.6 MB in 4.2 s";
    // local: the folder it found the client in.
    std::string summary{};
    // offline: when the build was last checked against the server, in seconds since 1970.
    std::optional<std::uint64_t> checked{};

    // The game or another update holds the client folder.
    bool lock_held() const {
        return error && updater::classify(*error) == updater::FailureClass::lock_held;
    }
};

// What both faces share: the settings, the support log, and runs with their lines in it.
class Session {
  public:
    // Resolves the settings and opens the log; only a setting that cannot be read is written
    // (to the log and the error stream).
    Session(platform::FileSystem& fs, const SettingsEnvironment& env, std::string program);
    // Settings resolved elsewhere (a test's waits that are recorded instead of slept).
    Session(platform::FileSystem& fs, SessionSettings settings,
            std::optional<platform::Path> log_path, std::string program);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SupportLog& log() { return log_; }
    const SessionSettings& settings() const { return settings_; }
    // "update URL "…", client folder "…", …": the settings as the log shows them.
    std::string settings_text() const;

    // One run, or in local mode the check that a client is present, with its lines in the
    // log; blocks until it ends. Progress, retries and notes also reach the observer.
    RunEnding run(const RunChoice& choice, updater::RunObserver& observer, std::stop_token stop);

  private:
    RunEnding local_run();
    // The first line of each run: this program, its version and platform, every setting with
    // where it came from, the proxy, and the installed version.
    std::string context_line() const;

    platform::FileSystem& fs_;
    SessionSettings settings_;
    SupportLog log_;
    std::string in_force_;  // settings_in_force of the environment it was made from
};

}  // namespace brenmoor::app
