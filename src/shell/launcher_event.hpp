#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace brenmoor::shell {

// The one message type any thread posts to the UI thread.
struct PageMessage {
    std::string text;  // the raw string the page posted
};

struct Progress {
    std::string detail;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct RunFinished {
    bool is_error = false;
    std::string result_text;  // the installed version, or the error message
};

struct GameExited {
    std::optional<std::string> message;  // absent for a clean exit
};

using LauncherEvent = std::variant<PageMessage, Progress, RunFinished, GameExited>;

}  // namespace brenmoor::shell
