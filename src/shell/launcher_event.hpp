#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "updater/progress.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::shell {

// The one message type any thread posts to the UI thread.
struct PageMessage {
    std::string text;  // the raw string the page posted
};

struct RunFinished {
    bool is_error = false;
    std::string result_text;  // the installed version, or the error as the window shows it
    bool lock_held = false;   // the error: the game or another update holds the client folder
    std::optional<std::size_t> restored_files{};  // after a repair: the files it fetched
    // The server was out of reach; the installed build, whose version this is, can be played.
    bool offline = false;
    // Offline: when the installed build was last checked against the server (seconds since
    // 1970), if ever.
    std::optional<std::uint64_t> unchecked_since{};
    // The build is in place but lacks part of the client: the version shown stays the old one.
    bool incomplete = false;
    // offline: why nothing was updated, and what the player can do.
    std::string detail{};
};

// A retry about to wait, counted down by the window.
struct RetryWait {
    std::string reason;
    int retry = 0;
    int retries = 0;
    std::chrono::milliseconds wait{0};
    std::chrono::steady_clock::time_point until;
};

// Posted about once a second while a run is going after its first retry: the countdown's clock.
struct RetryTick {
    std::chrono::steady_clock::time_point now;
};

struct GameExited {
    std::optional<std::string> message;  // absent for a clean exit
};

// A run's progress arrives as the run reported it.
// What the run found before it asked the server, and what an update takes, come as the run
// reported them.
using LauncherEvent =
    std::variant<PageMessage, updater::ProgressUpdate, RunFinished, GameExited, RetryWait,
                 RetryTick, updater::InstalledBuild, updater::PlannedUpdate>;

}  // namespace brenmoor::shell
