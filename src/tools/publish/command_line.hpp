#pragma once

#include <span>
#include <string_view>

#include "tools/publish/publish.hpp"
#include "tools/publish/signing_options.hpp"

namespace brenmoor::publish {

enum class CommandKind { publish, roll_back, new_key, help, version };

struct Command {
    CommandKind kind = CommandKind::help;
    PublishRequest publish;    // for CommandKind::publish
    RollbackRequest rollback;  // for CommandKind::roll_back
    SigningOptions signing;    // for a publish or a roll-back, applied to its freshness
    platform::Path new_key;    // for CommandKind::new_key
};

// Reads the arguments after the program name. The platform defaults to this build's own.
// A usage error names the argument at fault.
Result<Command> parse_command_line(std::span<const std::string_view> args);

}  // namespace brenmoor::publish
