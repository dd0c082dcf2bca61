#include "tools/update/command_line.hpp"

#include "metadata/unicode_text.hpp"
#include "platform/profile.hpp"
#include "platform/version.hpp"

namespace brenmoor::update_tool {
namespace {

constexpr std::string_view kRepair = "--repair";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kHelpShort = "-h";
constexpr std::string_view kVersion = "--version";

}  // namespace

Result<Command> parse_command_line(std::span<const std::string_view> arguments) {
    Command command;
    for (std::string_view argument : arguments) {
        const std::string shown = metadata::escape_control_characters(argument);
        if (argument == kHelp || argument == kHelpShort) {
            command.action = Command::Action::help;
            return command;
        }
        if (argument == kVersion) {
            command.action = Command::Action::version;
            return command;
        }
        if (argument == kRepair) {
            if (command.repair)
                return fail(std::string(kProgramName) + ": " + shown + " is given twice");
            command.repair = true;
        } else if (argument.starts_with('-')) {
            return fail(std::string(kProgramName) + ": unknown option '" + shown + "'");
        } else {
            return fail(std::string(kProgramName) + ": unexpected argument '" + shown +
                        "' (this program takes none)");
        }
    }
    return command;
}

std::string help_text() {
    const std::string key(platform::kProfile.key);
    return "Usage: brenmoor-update [--repair]\n"
           "       brenmoor-update --help | --version\n"
           "\n"
           "Brings the Tandril client folder in step with the update server, with the\n"
           "launcher's settings and engine, and prints the installed version on standard\n"
           "output. Progress and a closing summary go to standard error: one redrawn line on\n"
           "a terminal, one line per report (with a percentage) otherwise.\n"
           "\n"
           "Options:\n"
           "  --repair      hash every file again instead of trusting the verification cache,\n"
           "                and fetch whatever differs\n"
           "  -h, --help    show this help and exit\n"
           "  --version     show the version and the platform key (" +
           key +
           ") and exit\n"
           "\n"
           "Environment:\n"
           "  BRENMOOR_UPDATE_URL  the update server's base URL, by default\n"
           "                       " BRENMOOR_DEFAULT_UPDATE_URL
           "\n"
           "                       A blank value is local mode: no server, only a check that\n"
           "                       a client is present.\n"
           "  BRENMOOR_GAME_DIR    the client folder; default the folder of this program when\n"
           "                       it holds a client, else $XDG_DATA_HOME/BrenmoorGarden/client\n"
           "                       (~/.local/share/BrenmoorGarden/client)\n"
           "  BRENMOOR_TRUSTED_KEYS\n"
           "                       minisign public keys (the second line of a .pub file),\n"
           "                       separated by spaces or commas, one of whose signatures the\n"
           "                       manifest must carry; they add to the keys built in. With\n"
           "                       no key at all, manifests are not checked.\n"
           "  BRENMOOR_TUF_ROOT    a TUF root.json that replaces the root built in: the\n"
           "                       manifest is then taken only as a target of the repository\n"
           "                       in tuf/ and targets/ on the server; the keys play no part\n"
           "  BRENMOOR_RETRIES     further attempts (0 to 10, default 5) after a transient\n"
           "                       network failure, with growing waits (0.5 s to 30 s)\n"
           "  BRENMOOR_STALL_SECONDS\n"
           "                       drop a download that delivers no byte for this long\n"
           "                       (5 to 1800, default 60) and try again\n"
           "  BRENMOOR_MAX_RATE    cap all downloads together at this many bytes per second,\n"
           "                       with K, M or G (powers of 1024), e.g. 20M; default no cap\n"
           "  The usual proxy variables (https_proxy, no_proxy, ...) apply.\n"
           "\n"
           "Files:\n"
           "  $XDG_STATE_HOME/BrenmoorGarden/launcher.log (~/.local/state/BrenmoorGarden/...)\n"
           "                       the log for support, shared with the launcher; moved aside\n"
           "                       at 1 MiB, keeping 3 older files\n"
           "\n"
           "Exit status:\n"
           "  0    the client is up to date (its version is printed)\n"
           "  1    the run failed; the last line of standard error says why\n"
           "  2    usage error\n"
           "  3    the build installed but lacks part of the client\n"
           "  130  cancelled by Ctrl+C or SIGTERM; what was downloaded is kept for the next run\n";
}

std::string version_text() {
    return std::string(kProgramName) + ' ' + std::string(platform::kVersion) + " (" +
           std::string(platform::kProfile.key) + ")\n";
}

std::string usage_hint() {
    return "Try 'brenmoor-update --help' for more information.\n";
}

}  // namespace brenmoor::update_tool
