#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/publish/publish.hpp"
#include "tools/publish/signing_options.hpp"

namespace brenmoor::publish {

enum class CommandKind {
    publish,
    roll_back,
    new_key,
    new_tuf_key,
    tuf_init,
    root_stage,
    root_sign,
    root_publish,
    refresh_timestamp,
    help,
    version
};

// The keys, thresholds and periods of the TUF commands, by role name.
struct TufOptions {
    platform::Path server_dir;
    std::map<std::string, std::vector<std::string>, std::less<>> role_key_files;
    std::map<std::string, std::uint64_t, std::less<>> thresholds;
    std::map<std::string, std::uint64_t, std::less<>> expiry_days;
    std::string key_type = "ed25519";  // for --new-tuf-key: ed25519 or ecdsa
};

struct Command {
    CommandKind kind = CommandKind::help;
    PublishRequest publish;    // for CommandKind::publish
    RollbackRequest rollback;  // for CommandKind::roll_back
    SigningOptions signing;    // for a publish or a roll-back, applied to its freshness
    platform::Path new_key;    // for CommandKind::new_key and new_tuf_key
    TufOptions tuf;            // for the TUF commands
};

// Reads the arguments after the program name. The platform defaults to this build's own.
// A usage error names the argument at fault.
Result<Command> parse_command_line(std::span<const std::string_view> args);

}  // namespace brenmoor::publish
