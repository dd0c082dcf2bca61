#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::update_tool {

inline constexpr std::string_view kProgramName = "brenmoor-update";

struct Command {
    enum class Action { run, help, version };
    Action action = Action::run;
    bool repair = false;
    // Fetch, check and plan only; nothing is changed.
    bool check = false;
    // One JSON object a line on standard output in place of the human output.
    bool json = false;
};

// Reads the arguments after the program name. A usage error names what was wrong, ready to
// show: an unknown option, an option given twice, an argument where none is taken.
Result<Command> parse_command_line(std::span<const std::string_view> arguments);

// --help: usage, options, environment, files, defaults and exit statuses.
std::string help_text();
// --version: "brenmoor-update 0.1.0 (linux-x86_64)".
std::string version_text();
// The line that follows a usage error.
std::string usage_hint();

}  // namespace brenmoor::update_tool
