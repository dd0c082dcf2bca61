#pragma once

// The command line of brenmoor-trust, the one the public TUF conformance suite drives:
//   --metadata-dir DIR init ROOT
//   --metadata-dir DIR --metadata-url URL refresh
//   --metadata-dir DIR --metadata-url URL --target-name NAME... --target-base-url URL
//       --target-dir DIR download
// Options come in any order before the command word, as "--name value" or "--name=value".

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::trust_tool {

inline constexpr std::string_view kProgramName = "brenmoor-trust";

struct Command {
    enum class Action { init, refresh, download, help, version };
    Action action = Action::help;
    std::string metadata_dir;
    std::string metadata_url;
    std::string trusted_root;  // init's file
    std::vector<std::string> target_names;
    std::string target_base_url;
    std::string target_dir;
};

// Reads the arguments after the program name; a usage error says what was wrong.
Result<Command> parse_command_line(std::span<const std::string_view> arguments);

std::string help_text();
std::string version_text();

}  // namespace brenmoor::trust_tool
