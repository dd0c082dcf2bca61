#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "updater/progress.hpp"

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
};

struct GameExited {
    std::optional<std::string> message;  // absent for a clean exit
};

// A run's progress arrives as the run reported it.
using LauncherEvent = std::variant<PageMessage, updater::ProgressUpdate, RunFinished, GameExited>;

}  // namespace brenmoor::shell
